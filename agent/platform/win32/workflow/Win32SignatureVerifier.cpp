#include "platform/win32/workflow/Win32SignatureVerifier.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/win32/Win32Handle.h"
#include "platform/win32/base/Win32Utf16.h"

namespace kelto::win32 {
namespace {

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

TUniqueAlgorithm OpenAlgorithm(LPCWSTR name) {
  TUniqueAlgorithm algorithm;
  if (!Succeeded(BCryptOpenAlgorithmProvider(algorithm.put(), name, nullptr, 0))) return {};
  return algorithm;
}

using TDigest = std::array<UCHAR, 32>;

std::optional<TDigest> Sha256OfFile(const std::string& path) {
  TUniqueHandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return std::nullopt;
  TUniqueAlgorithm algorithm = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM);
  TUniqueHash hash;
  if (!algorithm || !Succeeded(BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0)))
    return std::nullopt;
  std::vector<UCHAR> buffer(1 << 16);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return std::nullopt;
    if (read == 0) break;
    if (!Succeeded(BCryptHashData(hash.get(), buffer.data(), read, 0))) return std::nullopt;
  }
  TDigest digest;
  if (!Succeeded(BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0)))
    return std::nullopt;
  return digest;
}

}  // namespace

bool TWin32SignatureVerifier::VerifyFile(const std::string& Path, std::string_view Signature) {
  const auto key = ParseP256PublicKey(publicKeyDer_);
  auto signature = ParseP256Signature(Signature);
  if (!key || !signature) return false;
  auto digest = Sha256OfFile(Path);
  if (!digest) return false;

  TUniqueAlgorithm algorithm = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!algorithm) return false;
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key->size());
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key->data(), key->size());
  TUniqueCryptKey publicKey;
  if (!Succeeded(BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, publicKey.put(), blob.data(),
                                     static_cast<ULONG>(blob.size()), 0)))
    return false;
  return BCryptVerifySignature(publicKey.get(), nullptr, digest->data(), static_cast<ULONG>(digest->size()),
                               signature->data(), static_cast<ULONG>(signature->size()), 0) == 0;
}

}  // namespace kelto::win32
