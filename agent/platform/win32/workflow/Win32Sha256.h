#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelto::win32 {

using TSha256Digest = std::array<unsigned char, 32>;

// SHA-256 with CNG, of bytes in memory or of what a handle reads from its position to the end.
std::optional<TSha256Digest> Sha256OfBytes(std::string_view Bytes);
// File: a HANDLE (kept out of this header so that it does not bring <windows.h> to its includers). Size: set to the
// number of bytes read, when given.
std::optional<TSha256Digest> Sha256OfHandle(void* File, std::uint64_t* Size = nullptr);

}  // namespace kelto::win32
