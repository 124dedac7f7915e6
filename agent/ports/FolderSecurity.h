#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelto {

// Who an owner or an access entry names, as far as the working folder cares.
enum class TTrusteeKind { Administrators, System, Other };

struct TAccessEntry {
  TTrusteeKind Trustee = TTrusteeKind::Other;
  bool Allow = false;  // an access-allowed entry; deny and every other kind are false
  std::uint32_t Rights = 0;
  bool Inherited = false;
};

// What the system reports about one opened entry, read through its handle.
struct TFolderFacts {
  bool Directory = false;
  bool ReparsePoint = false;   // a junction, symbolic link or other link: never followed
  bool LocalWithAcls = false;  // on a local volume that keeps access lists
  // False where the platform keeps no security descriptor on files and checks none against the caller (Wine):
  // then owner and access list say nothing.
  bool SecurityKept = true;
  TTrusteeKind Owner = TTrusteeKind::Other;
  bool DaclPresent = false;    // no DACL grants everyone everything
  bool DaclProtected = false;  // entries of the parent folder are not inherited
  std::vector<TAccessEntry> Entries;
};

// A file system entry opened without following a reparse point and without letting anyone delete or rename it
// while this object lives.
class TOpenedEntry {
 public:
  virtual ~TOpenedEntry() = default;
  TFolderFacts Facts;
  std::string FinalPath;  // every reparse point above it resolved; no trailing delimiter
  // The paths of the entries inside a directory (FinalPath, a delimiter, the name), listed through the handle.
  virtual std::vector<std::string> Children() = 0;
  // Removes this very entry (a file, an empty directory, or a link itself) once it is closed; only when it was
  // opened for removing.
  virtual bool Delete() = 0;
};

enum class TOpenFor {
  Holding,   // others may still open it for anything but deleting or renaming (a tool's working folder, say)
  Removing,  // also opened for deleting, which refuses every other open that does not share deleting
};

// The working folder's view of the file system. Paths in UTF-8.
class IFolderSecurity {
 public:
  virtual ~IFolderSecurity() = default;
  virtual bool Exists(const std::string& Path) = 0;
  // Nothing when the entry is missing or cannot be opened that way (for example in use elsewhere).
  virtual std::unique_ptr<TOpenedEntry> Open(const std::string& Path, TOpenFor Purpose) = 0;
  // Creates the folder atomically with an access list that grants only Administrators and SYSTEM, inherited by
  // what is made inside and protected from its parent's entries, owned by Administrators. False when the name
  // exists already or the folder cannot be made.
  virtual bool CreateProtected(const std::string& Path) = 0;
  // A name part nobody can guess, for a folder of our own beside one that cannot be removed.
  virtual std::string UniqueSuffix() = 0;
};

}  // namespace kelto
