#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

// What the driver service vouches for when it hands out a package: this file, these bytes, for this device and
// these INF files. The service signs the statement's text and the agent rebuilds it from what it holds, so a
// package moved to another device or another name no longer verifies. Shared by the agent and kelto-service;
// the text form is described in docs/package-signatures.md.
struct TPackageClaim {
  std::string FileName;  // the last segment of the package's address, percent-decoded
  std::uint64_t Size = 0;
  std::string Sha256Hex;  // 64 lower-case hexadecimal digits
  std::string HardwareId;
  std::vector<std::string> InfFiles;
};

// The statement's text; nothing when a field holds a line break or a NUL (it could forge another field's line)
// or the digest is not 64 lower-case hexadecimal digits.
std::optional<std::string> PackageStatement(const TPackageClaim& Claim);

// Bytes as lower-case hexadecimal digits, the form digests take in statements and replies.
std::string BytesToHex(std::string_view Bytes);

}  // namespace kelto
