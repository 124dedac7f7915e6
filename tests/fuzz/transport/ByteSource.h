#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/SocketReader.h"

namespace kelto::fuzz {

// A reader over the fuzzer's bytes, handed out in pieces the way a connection splits them. The piece size follows
// from the input's length, so seeds stay the replies as a server sends them and every size still gets its turn.
inline TSocketReader ReaderOver(const std::uint8_t* data, size_t size, size_t& offset) {
  static constexpr size_t kPieces[] = {SIZE_MAX, 1, 2, 3, 5, 8, 13, 64};
  const size_t piece = kPieces[size % std::size(kPieces)];
  return TSocketReader([data, size, piece, &offset](void* target, size_t wanted) {
    const size_t count = std::min({wanted, piece, size - offset});
    if (count > 0) std::memcpy(target, data + offset, count);
    offset += count;
    return static_cast<std::ptrdiff_t>(count);
  });
}

}  // namespace kelto::fuzz
