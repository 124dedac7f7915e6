#pragma once

#include <string>

namespace kelto {

// Folders and file names in the system's ANSI code page, as the Windows A-functions take them.

// Creates the folder with any missing parent folders; raises EKeltoException when it cannot.
void ForceDirectories(const std::string& folder);
// Each reports success; callers that may ignore a failure do so explicitly.
bool DeleteFileAt(const std::string& path);
bool MoveFileTo(const std::string& from, const std::string& to);

}  // namespace kelto
