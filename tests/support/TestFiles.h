#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kelto::test {

// A whole file as bytes; the empty text when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or replaces a file with exactly these bytes.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace kelto::test
