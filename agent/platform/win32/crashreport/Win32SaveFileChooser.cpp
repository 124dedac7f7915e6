#include "platform/win32/crashreport/Win32SaveFileChooser.h"

namespace kelto::win32 {
namespace {

TSaveFilePrompt& SaveFilePrompt() {
  static TSaveFilePrompt prompt;
  return prompt;
}

// The filter list as the prompt takes it: description and pattern pairs, each ended by a NUL, and a final NUL.
std::string FilterList(const std::vector<TFileFilter>& filters) {
  std::string list;
  for (const TFileFilter& filter : filters) {
    list += filter.Description;
    list += '\0';
    list += filter.Pattern;
    list += '\0';
  }
  return list + '\0';
}

}  // namespace

std::optional<std::string> TWin32SaveFileChooser::Choose(const TSaveFileRequest& request) {
  char fileName[MAX_PATH] = {};
  lstrcpynA(fileName, request.FileName.c_str(), sizeof fileName);
  const std::string filter = FilterList(request.Filters);
  OPENFILENAMEA options{};
  options.lStructSize = sizeof options;
  options.hwndOwner = owner_;
  options.lpstrFilter = filter.c_str();
  options.lpstrFile = fileName;
  options.nMaxFile = sizeof fileName;
  options.lpstrTitle = request.Title.c_str();
  options.lpstrDefExt = request.DefaultExtension.c_str();
  options.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOREADONLYRETURN | OFN_ENABLESIZING | OFN_DONTADDTORECENT |
                  OFN_EXPLORER;
  const bool chosen = SaveFilePrompt() ? SaveFilePrompt()(options) : GetSaveFileNameA(&options) != FALSE;
  if (!chosen) return std::nullopt;
  return std::string(fileName);
}

void SetSaveFilePrompt(TSaveFilePrompt prompt) {
  SaveFilePrompt() = std::move(prompt);
}

}  // namespace kelto::win32
