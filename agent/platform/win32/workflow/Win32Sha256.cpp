#include "platform/win32/workflow/Win32Sha256.h"

#include <windows.h>

#include <vector>

#include "platform/win32/Win32Handle.h"

namespace kelto::win32 {
namespace {

// Hashes what Feed hands to its callback; Feed returns false when its input cannot be read.
template <typename TFeed>
std::optional<TSha256Digest> Sha256Of(TFeed&& Feed) {
  TUniqueAlgorithm algorithm;
  TUniqueHash hash;
  if (BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 ||
      BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0) < 0)
    return std::nullopt;
  bool hashed = true;
  const auto add = [&](const UCHAR* data, ULONG size) {
    hashed = hashed && BCryptHashData(hash.get(), const_cast<PUCHAR>(data), size, 0) >= 0;
  };
  if (!Feed(add) || !hashed) return std::nullopt;
  TSha256Digest digest;
  if (BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0) < 0) return std::nullopt;
  return digest;
}

}  // namespace

std::optional<TSha256Digest> Sha256OfBytes(std::string_view Bytes) {
  return Sha256Of([&](auto add) {
    add(reinterpret_cast<const UCHAR*>(Bytes.data()), static_cast<ULONG>(Bytes.size()));
    return true;
  });
}

std::optional<TSha256Digest> Sha256OfHandle(void* File, std::uint64_t* Size) {
  std::uint64_t total = 0;
  auto digest = Sha256Of([&](auto add) {
    std::vector<UCHAR> buffer(1 << 16);
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(File, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return false;
      if (read == 0) return true;
      add(buffer.data(), read);
      total += read;
    }
  });
  if (Size) *Size = total;
  return digest;
}

}  // namespace kelto::win32
