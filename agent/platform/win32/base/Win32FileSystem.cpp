#include "ports/FileSystem.h"

#include <windows.h>

#include "ports/KeltoException.h"
#include "platform/win32/base/Win32Utf16.h"

namespace kelto {

void ForceDirectories(const std::string& folder) {
  std::string path = folder;
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  if (path.empty() || (path.size() == 2 && path[1] == ':')) return;
  const DWORD attributes = GetFileAttributesW(win32::Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  const size_t parentEnd = path.find_last_of("\\/");
  if (parentEnd != std::string::npos) ForceDirectories(path.substr(0, parentEnd + 1));
  if (CreateDirectoryW(win32::Wide(path).c_str(), nullptr)) return;
  const DWORD error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS)
    throw EKeltoException("Unable to create directory \"" + folder + "\". Error " + std::to_string(error));
}

bool DeleteFileAt(const std::string& path) {
  return DeleteFileW(win32::Wide(path).c_str()) != FALSE;
}

bool MoveFileTo(const std::string& from, const std::string& to) {
  return MoveFileW(win32::Wide(from).c_str(), win32::Wide(to).c_str()) != FALSE;
}

}  // namespace kelto
