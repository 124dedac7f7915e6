#include "ports/FileSystem.h"

#include <filesystem>
#include <system_error>

#include "ports/KeltoException.h"

namespace kelto {

void ForceDirectories(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw EKeltoException("Unable to create directory \"" + folder + "\". " + error.message());
}

bool DeleteFileAt(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && std::filesystem::remove(path, error);
}

bool MoveFileTo(const std::string& from, const std::string& to) {
  std::error_code error;
  // Like MoveFile: an existing target is not replaced.
  if (std::filesystem::exists(to, error)) return false;
  std::filesystem::rename(from, to, error);
  return !error;
}

}  // namespace kelto
