#include "workflow/UpdateFiles.h"

#include <algorithm>
#include <cctype>

namespace kelto {
namespace {

// One name that stays inside the agent's folder: no drive, no delimiter, not "." or "..", not empty.
bool IsPlainFileName(std::string_view Name) {
  if (Name.empty() || Name == "." || Name == "..") return false;
  return Name.find_first_of(":\\/") == std::string_view::npos;
}

bool EndsWith(std::string_view Name, std::string_view Suffix) {
  return Name.size() >= Suffix.size() && SameFileName(Name.substr(Name.size() - Suffix.size()), Suffix);
}

}  // namespace

bool SameFileName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

TUpdateFileKind ClassifyUpdateFile(std::string_view Name, std::string_view ExeName) {
  if (SameFileName(Name, ExeName)) return TUpdateFileKind::Executable;
  if (!IsPlainFileName(Name) || EndsWith(Name, kFetchedFileSuffix)) return TUpdateFileKind::Skipped;
  return TUpdateFileKind::Beside;
}

}  // namespace kelto
