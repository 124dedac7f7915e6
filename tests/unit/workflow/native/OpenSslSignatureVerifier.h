#pragma once

#include <string>

#include "workflow/UpdateSignature.h"
#include "ports/SignatureVerifier.h"

namespace kelto::fakes {

// Natively, OpenSSL stands in for CNG. It takes the key and the signature through the same conversions the
// CNG verifier uses (raw X||Y and r||s), so those are checked by real cryptography too.
class OpenSslSignatureVerifier : public ISignatureVerifier {
 public:
  explicit OpenSslSignatureVerifier(std::string PublicKeyDer) : publicKeyDer_(std::move(PublicKeyDer)) {}
  bool HasKey() const override { return !publicKeyDer_.empty(); }
  bool VerifyMessage(std::string_view Message, std::string_view Signature) override;

 private:
  std::string publicKeyDer_;
};

}  // namespace kelto::fakes
