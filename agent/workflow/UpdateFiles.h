#pragma once

#include <string>
#include <string_view>

namespace kelto {

// Where a file named in a kelto.updateSoftware reply goes.
enum class TUpdateFileKind {
  Executable,  // the agent's own file name, any letter case: fetched to Exe + ".tmp"
  Beside,      // a plain file name: fetched to its name + ".tmp", moved next to the executable once verified
  Skipped,     // a drive, a path delimiter or a ".." part: it could write outside the agent's folder; or a ".tmp"
               // name, which could overwrite another file while that one is still unverified
};

TUpdateFileKind ClassifyUpdateFile(std::string_view Name, std::string_view ExeName);

// File names compared as Windows compares them: without regard to letter case.
bool SameFileName(std::string_view a, std::string_view b);

// The fixed names of the self-update next to the executable.
// Every fetched file waits under its name + ".tmp" until the whole update has verified.
inline constexpr std::string_view kFetchedFileSuffix = ".tmp";
// What a file the update replaces is renamed to until the update has landed whole.
inline constexpr std::string_view kPreviousExecutableSuffix = ".bak";
inline constexpr std::string_view kInstallerLeftover = "Keltoinstaller.exe.bak";

}  // namespace kelto
