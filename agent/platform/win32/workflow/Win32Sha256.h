#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string_view>

namespace kelto::win32 {

using TSha256Digest = std::array<UCHAR, 32>;

// SHA-256 with CNG, of bytes in memory or of what a handle reads from its position to the end.
std::optional<TSha256Digest> Sha256OfBytes(std::string_view Bytes);
// Size: set to the number of bytes read, when given.
std::optional<TSha256Digest> Sha256OfHandle(HANDLE File, ULONGLONG* Size = nullptr);

}  // namespace kelto::win32
