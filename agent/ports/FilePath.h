#pragma once

#include <string>
#include <string_view>

namespace kelto {

// A path's file name without its folder, and its folder with the trailing delimiter ("\", "/" or a drive's ":");
// used for the running executable and the files beside it.
inline std::string ExecutableName(std::string_view path) {
  const auto delimiter = path.find_last_of("\\/:");
  return std::string(delimiter == std::string_view::npos ? path : path.substr(delimiter + 1));
}

inline std::string ExecutableFolder(std::string_view path) {
  const auto delimiter = path.find_last_of("\\/:");
  return delimiter == std::string_view::npos ? std::string() : std::string(path.substr(0, delimiter + 1));
}

}  // namespace kelto
