#include "platform/win32/workflow/Win32SignatureVerifier.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/win32/Win32Handle.h"
#include "platform/win32/workflow/Win32Sha256.h"

namespace kelto::win32 {
namespace {

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

}  // namespace

bool TWin32SignatureVerifier::VerifyMessage(std::string_view Message, std::string_view Signature) {
  const std::optional<TSha256Digest> digest = Sha256OfBytes(Message);
  return digest && VerifyDigest(*digest, Signature);
}

bool TWin32SignatureVerifier::VerifyDigest(const TSha256Digest& Digest, std::string_view Signature) const {
  const auto key = ParseP256PublicKey(publicKeyDer_);
  auto signature = ParseP256Signature(Signature);
  if (!key || !signature) return false;

  TUniqueAlgorithm algorithm;
  if (!Succeeded(BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return false;
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key->size());
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key->data(), key->size());
  TUniqueCryptKey publicKey;
  if (!Succeeded(BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, publicKey.put(), blob.data(),
                                     static_cast<ULONG>(blob.size()), 0)))
    return false;
  TSha256Digest digest = Digest;  // CNG takes a non-const buffer
  return BCryptVerifySignature(publicKey.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                               signature->data(), static_cast<ULONG>(signature->size()), 0) == 0;
}

}  // namespace kelto::win32
