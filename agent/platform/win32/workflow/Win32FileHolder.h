#pragma once

#include "ports/HeldFile.h"

namespace kelto::win32 {

// Opens a file for reading while others may only read it too (no write, rename or delete), hashes it with CNG
// through that handle and keeps the handle for as long as the result lives.
class TWin32FileHolder final : public IFileHolder {
 public:
  std::unique_ptr<THeldFile> HoldAndHash(const std::string& Path) override;
};

}  // namespace kelto::win32
