#pragma once

#include <string_view>

namespace kelto {

// ECDSA P-256 with SHA-256 against one key built into the agent (the update key or the package key); signatures
// in the DER form openssl writes.
class ISignatureVerifier {
 public:
  virtual ~ISignatureVerifier() = default;
  // False when the build carries no key: then nothing verifies.
  virtual bool HasKey() const = 0;
  // A statement's bytes against their signature; false for a malformed signature too.
  virtual bool VerifyMessage(std::string_view Message, std::string_view Signature) = 0;
};

}  // namespace kelto
