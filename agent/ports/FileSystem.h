#pragma once

#include <string>

namespace kelto {

// Folders and file names in UTF-8; Windows gets them as UTF-16 through the W-functions.

// Creates the folder with any missing parent folders; raises EKeltoException when it cannot.
void ForceDirectories(const std::string& folder);
// Each reports success; callers that may ignore a failure do so explicitly.
bool DeleteFileAt(const std::string& path);
bool MoveFileTo(const std::string& from, const std::string& to);

}  // namespace kelto
