#pragma once

#include <string>
#include <string_view>

namespace kelto {

// Checks a fetched executable against the detached signature the service hands out beside it:
// ECDSA P-256 over the SHA-256 of the file, signature in the DER form openssl writes.
class ISignatureVerifier {
 public:
  virtual ~ISignatureVerifier() = default;
  // False for any file or signature that does not verify, including unreadable or malformed ones.
  virtual bool VerifyFile(const std::string& Path, std::string_view Signature) = 0;
};

}  // namespace kelto
