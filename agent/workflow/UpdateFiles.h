#pragma once

#include <string>
#include <string_view>

namespace kelto {

// Where a file named in a kelto.updateSoftware reply goes.
enum class TUpdateFileKind {
  Executable,  // the agent's own file name, any letter case: fetched to Exe + ".tmp"
  Signature,   // the own name + ".sig", any letter case: the detached signature of the new executable
  Beside,      // a plain file name: written next to the executable
  Skipped,     // a drive, a path delimiter or a ".." part: it could write outside the agent's folder
};

TUpdateFileKind ClassifyUpdateFile(std::string_view Name, std::string_view ExeName);

// The name of a file without its folder, and the folder with its trailing delimiter ("\" or "/").
std::string ExtractFileName(std::string_view Path);
std::string ExtractFileDir(std::string_view Path);

// The fixed names of the self-update next to the executable.
inline constexpr std::string_view kNewExecutableSuffix = ".tmp";
inline constexpr std::string_view kPreviousExecutableSuffix = ".bak";
inline constexpr std::string_view kSignatureSuffix = ".sig";
inline constexpr std::string_view kInstallerLeftover = "Keltoinstaller.exe.bak";

}  // namespace kelto
