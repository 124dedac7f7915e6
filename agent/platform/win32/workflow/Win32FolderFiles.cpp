#include "platform/win32/workflow/Win32FolderFiles.h"

#include <windows.h>

#include "platform/win32/Win32Handle.h"
#include "platform/win32/base/Win32Utf16.h"
#include "workflow/UpdateFiles.h"

namespace kelto::win32 {

std::vector<std::string> TWin32FolderFiles::FilesEndingWith(const std::string& Folder, std::string_view Suffix) {
  std::vector<std::string> files;
  WIN32_FIND_DATAW found;
  // "*.tmp" also matches names whose short 8.3 alias ends so ("a.tmpx"): each name is checked again below.
  const TUniqueFindHandle find(FindFirstFileW(Wide(Folder + "*" + std::string(Suffix)).c_str(), &found));
  if (!find) return files;
  do {
    const std::string name = FromWide(found.cFileName);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && name.size() > Suffix.size() &&
        SameFileName(std::string_view(name).substr(name.size() - Suffix.size()), Suffix))
      files.push_back(Folder + name);
  } while (FindNextFileW(find.get(), &found));
  return files;
}

}  // namespace kelto::win32
