#include "workflow/WorkingFolders.h"

#include <algorithm>
#include <cctype>

#include "ports/KeltoException.h"

namespace kelto {
namespace {

// The fixed name, then a few unique ones: someone who keeps a file open in a folder of theirs under the fixed
// name must not stop the update.
constexpr int kUniqueNameAttempts = 3;
constexpr size_t kUniqueSuffixDigits = 16;

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool IsAdministratorsOrSystem(TTrusteeKind Trustee) {
  return Trustee == TTrusteeKind::Administrators || Trustee == TTrusteeKind::System;
}

}  // namespace

bool IsAdministratorsOnly(const TFolderFacts& Facts) {
  if (!Facts.Directory || Facts.ReparsePoint || !Facts.LocalWithAcls) return false;
  if (!Facts.SecurityKept) return true;
  return IsAdministratorsOrSystem(Facts.Owner) && Facts.DaclPresent && Facts.DaclProtected && !Facts.Entries.empty() &&
         std::all_of(Facts.Entries.begin(), Facts.Entries.end(), [](const TAccessEntry& entry) {
           return entry.Allow && !entry.Inherited && IsAdministratorsOrSystem(entry.Trustee);
         });
}

bool IsRemoveWorkingFoldersSwitch(std::string_view FirstParam) {
  return SameLetters(FirstParam, kRemoveWorkingFoldersSwitch);
}

bool IsWorkingFolderName(std::string_view Name) {
  const std::string_view fixed = kWorkingFolderName;
  if (Name.size() < fixed.size() || !SameLetters(Name.substr(0, fixed.size()), fixed)) return false;
  const std::string_view rest = Name.substr(fixed.size());
  return rest.empty() || (rest.size() == 1 + kUniqueSuffixDigits && rest[0] == '.' &&
                          std::all_of(rest.begin() + 1, rest.end(), [](unsigned char c) { return std::isxdigit(c); }));
}

bool RemoveWorkingFolders(IFolderSecurity& Security, const std::string& TempFolder, std::string_view Keep) {
  std::string temp = TempFolder;
  while (temp.size() > 1 && (temp.back() == '\\' || temp.back() == '/')) temp.pop_back();
  const std::unique_ptr<TOpenedEntry> folder = Security.Open(temp, TOpenFor::Holding);
  if (!folder) return false;
  bool removed = true;
  for (const std::string& child : folder->Children()) {
    const std::string_view name = std::string_view(child).substr(child.find_last_of("\\/") + 1);
    if (IsWorkingFolderName(name) && name != Keep) removed = RemoveEntry(Security, child) && removed;
  }
  return removed;
}

bool RemoveEntry(IFolderSecurity& Security, const std::string& Path) {
  if (!Security.Exists(Path)) return true;
  const std::unique_ptr<TOpenedEntry> entry = Security.Open(Path, TOpenFor::Removing);
  if (!entry) return false;
  bool emptied = true;
  // A link is removed as a link: what it points at is not ours to touch.
  if (entry->Facts.Directory && !entry->Facts.ReparsePoint)
    for (const std::string& child : entry->Children()) emptied = RemoveEntry(Security, child) && emptied;
  return emptied && entry->Delete();
}

void TWorkingFolders::Open() {
  Close();
  std::string name = kWorkingFolderName;
  for (int attempt = 0; !OpenAt(name); ++attempt) {
    if (attempt == kUniqueNameAttempts) {
      Close();
      throw EKeltoException("Unable to create a working folder that only administrators can change in \"" +
                            described_.TempFolder + "\"");
    }
    name = std::string(kWorkingFolderName) + "." + security_.UniqueSuffix();
  }
  // A folder an earlier run had to take under a unique name would otherwise stay for good; one still held by
  // someone stays until a later run.
  RemoveWorkingFolders(security_, described_.TempFolder, name);
}

bool TWorkingFolders::OpenAt(const std::string& Name) {
  held_.clear();
  const std::string root = described_.TempFolder + Name;
  if (!RemoveEntry(security_, root) || !CreateAndHold(root)) return false;
  // Below the held folder, by its resolved path: no link on the way can be turned elsewhere.
  const char delimiter = described_.TempFolder.empty() ? '\\' : described_.TempFolder.back();
  const std::string base = held_.front()->FinalPath + delimiter;
  if (!CreateAndHold(base + kDownloadFolderName) || !CreateAndHold(base + kToolsFolderName)) return false;
  current_ = {described_.TempFolder, base + kDownloadFolderName + delimiter, base + kPackageFolderName + delimiter,
              base + kToolsFolderName + delimiter};
  return true;
}

bool TWorkingFolders::CreateAndHold(const std::string& Path) {
  if (!security_.CreateProtected(Path)) return false;
  // Checked through the handle: between making and opening, someone may have put something else there.
  std::unique_ptr<TOpenedEntry> folder = security_.Open(Path, TOpenFor::Holding);
  if (!folder || !IsAdministratorsOnly(folder->Facts)) return false;
  held_.push_back(std::move(folder));
  return true;
}

}  // namespace kelto
