#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kelto {

// A file opened for reading that nobody else may write, rename or delete while this object lives, with its size
// and SHA-256 read through that same handle: what was checked is what a tool run meanwhile reads.
class THeldFile {
 public:
  virtual ~THeldFile() = default;
  std::uint64_t Size = 0;
  std::string Sha256;  // 32 bytes
};

class IFileHolder {
 public:
  virtual ~IFileHolder() = default;
  // Nothing when the file cannot be opened that way (missing, or open for writing elsewhere) or read.
  virtual std::unique_ptr<THeldFile> HoldAndHash(const std::string& Path) = 0;
};

}  // namespace kelto
