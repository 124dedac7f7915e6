#include "workflow/WorkingFolders.h"

#include <algorithm>

#include "ports/KeltoException.h"

namespace kelto {
namespace {

// The fixed name, then a few unique ones: someone who keeps a file open in a folder of theirs under the fixed
// name must not stop the update.
constexpr int kUniqueNameAttempts = 3;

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
  const std::string root = described_.TempFolder + kWorkingFolderName;
  if (OpenAt(root)) return;
  for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt)
    if (OpenAt(root + "." + security_.UniqueSuffix())) return;
  Close();
  throw EKeltoException("Unable to create a working folder that only administrators can change in \"" +
                        described_.TempFolder + "\"");
}

bool TWorkingFolders::OpenAt(const std::string& Root) {
  held_.clear();
  if (!RemoveEntry(security_, Root) || !CreateAndHold(Root)) return false;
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
