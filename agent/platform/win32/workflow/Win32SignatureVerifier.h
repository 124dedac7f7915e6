#pragma once

#include <string>

#include "workflow/UpdateSignature.h"
#include "ports/SignatureVerifier.h"

namespace kelto::win32 {

// Verifies a fetched executable with CNG: ECDSA P-256 over the file's SHA-256 against the update key.
class TWin32SignatureVerifier final : public ISignatureVerifier {
 public:
  // PublicKeyDer: the key's DER SubjectPublicKeyInfo (BuiltInUpdatePublicKey() in the agent).
  explicit TWin32SignatureVerifier(std::string PublicKeyDer) : publicKeyDer_(std::move(PublicKeyDer)) {}
  bool VerifyFile(const std::string& Path, std::string_view Signature) override;

 private:
  std::string publicKeyDer_;
};

}  // namespace kelto::win32
