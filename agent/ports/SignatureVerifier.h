#pragma once

#include <string>
#include <string_view>

namespace kelto {

// ECDSA P-256 with SHA-256 against one key built into the agent (the update key or the package key); signatures
// in the DER form openssl writes.
class ISignatureVerifier {
 public:
  virtual ~ISignatureVerifier() = default;
  // False when the build carries no key: then nothing verifies.
  virtual bool HasKey() const = 0;
  // A fetched file against its detached signature. False for any file or signature that does not verify,
  // including unreadable or malformed ones.
  virtual bool VerifyFile(const std::string& Path, std::string_view Signature) = 0;
  // A statement's bytes against their signature.
  virtual bool VerifyMessage(std::string_view Message, std::string_view Signature) = 0;
};

}  // namespace kelto
