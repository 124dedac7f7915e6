#include "workflow/UpdateFiles.h"

#include <algorithm>
#include <cctype>

namespace kelto {
namespace {

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// One name that stays inside the agent's folder: no drive, no delimiter, not "." or "..", not empty.
bool IsPlainFileName(std::string_view Name) {
  if (Name.empty() || Name == "." || Name == "..") return false;
  return Name.find_first_of(":\\/") == std::string_view::npos;
}

size_t LastDelimiter(std::string_view Path) { return Path.find_last_of("\\/"); }

}  // namespace

TUpdateFileKind ClassifyUpdateFile(std::string_view Name, std::string_view ExeName) {
  if (SameTextIgnoringCase(Name, ExeName)) return TUpdateFileKind::Executable;
  if (Name.size() == ExeName.size() + kSignatureSuffix.size() &&
      SameTextIgnoringCase(Name.substr(0, ExeName.size()), ExeName) &&
      SameTextIgnoringCase(Name.substr(ExeName.size()), kSignatureSuffix))
    return TUpdateFileKind::Signature;
  return IsPlainFileName(Name) ? TUpdateFileKind::Beside : TUpdateFileKind::Skipped;
}

std::string ExtractFileName(std::string_view Path) {
  const size_t delimiter = LastDelimiter(Path);
  return std::string(delimiter == std::string_view::npos ? Path : Path.substr(delimiter + 1));
}

std::string ExtractFileDir(std::string_view Path) {
  const size_t delimiter = LastDelimiter(Path);
  return delimiter == std::string_view::npos ? std::string() : std::string(Path.substr(0, delimiter + 1));
}

}  // namespace kelto
