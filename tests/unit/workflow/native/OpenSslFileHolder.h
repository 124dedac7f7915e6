#pragma once

#include "ports/HeldFile.h"

namespace kelto::fakes {

// Natively, OpenSSL's SHA-256 over a file kept open stands in for the CNG holder; POSIX has no share modes, so
// this one cannot keep others from writing.
class OpenSslFileHolder : public IFileHolder {
 public:
  std::unique_ptr<THeldFile> HoldAndHash(const std::string& Path) override;
};

}  // namespace kelto::fakes
