#pragma once

#include <string>

#include "platform/win32/workflow/Win32Sha256.h"
#include "ports/SignatureVerifier.h"
#include "workflow/UpdateSignature.h"

namespace kelto::win32 {

// Verifies with CNG: ECDSA P-256 over a SHA-256 against one key (the update key or the package key).
class TWin32SignatureVerifier final : public ISignatureVerifier {
 public:
  // PublicKeyDer: the key's DER SubjectPublicKeyInfo (BuiltInUpdatePublicKey() or BuiltInPackagePublicKey()).
  explicit TWin32SignatureVerifier(std::string PublicKeyDer) : publicKeyDer_(std::move(PublicKeyDer)) {}
  bool HasKey() const override { return !publicKeyDer_.empty(); }
  bool VerifyMessage(std::string_view Message, std::string_view Signature) override;

 private:
  bool VerifyDigest(const TSha256Digest& Digest, std::string_view Signature) const;

  std::string publicKeyDer_;
};

}  // namespace kelto::win32
