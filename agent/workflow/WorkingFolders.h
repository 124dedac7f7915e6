#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ports/AgentState.h"
#include "ports/FolderSecurity.h"

namespace kelto {

// A folder that only Administrators and SYSTEM can change: a real directory (no link) on a local volume that keeps
// access lists, owned by one of them, with a protected access list that allows them and nobody else anything.
bool IsAdministratorsOnly(const TFolderFacts& Facts);

// Removes whatever is at Path without ever following a link: a link or a file is removed itself, a directory after
// its contents. True when nothing is left there.
bool RemoveEntry(IFolderSecurity& Security, const std::string& Path);

// The switch with which the uninstaller has the agent remove its working folders, and nothing else.
inline constexpr std::string_view kRemoveWorkingFoldersSwitch = "/removeworkingfolders";
// The first command-line parameter names that switch, in any letter case.
bool IsRemoveWorkingFoldersSwitch(std::string_view FirstParam);

// A name a working folder takes under the temporary folder: the described one ("Keltoagent"), or it with a unique
// suffix of 16 hexadecimal digits ("Keltoagent.0123456789abcdef"); letter case ignored.
bool IsWorkingFolderName(std::string_view Name);

// Removes every working folder under TempFolder but the one named Keep, as RemoveEntry does: never through a link.
// True when nothing else of ours is left there.
bool RemoveWorkingFolders(IFolderSecurity& Security, const std::string& TempFolder, std::string_view Keep = {});

// The working folders of one update run, under the described temporary folder: made fresh for the run with an
// access list for administrators only, and held open so nobody can rename or replace them until Close.
class TWorkingFolders {
 public:
  TWorkingFolders(IFolderSecurity& Security, const TAgentFolders& Described)
      : security_(Security), described_(Described) {}

  // Removes what is at the folder's name (an earlier run's leftovers, or anything someone else put there), makes
  // it again with its Download and Tools folders, and holds them; takes a fresh unique name when the old one cannot
  // be removed or what was made was swapped. Then removes the unique-name folders of earlier runs that can be
  // removed now. Raises EKeltoException when no safe folder can be made.
  void Open();
  void Close() {
    held_.clear();
    current_ = {};
  }
  // The paths of this run, every link above them resolved; empty while the folders are not open.
  const TAgentFolders& Folders() const { return current_; }

 private:
  bool OpenAt(const std::string& Name);
  bool CreateAndHold(const std::string& Path);

  IFolderSecurity& security_;
  const TAgentFolders& described_;
  TAgentFolders current_;
  std::vector<std::unique_ptr<TOpenedEntry>> held_;
};

}  // namespace kelto
