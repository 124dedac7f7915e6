#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Socket.h"

namespace kelto {

// Buffered reading of a reply from a socket: protocol lines and then raw bytes.
class TSocketReader {
public:
  explicit TSocketReader(TSocket& socket) : socket_(socket), buffer_(kBufferSize) {}

  // The next line without its line end (CR LF, or a lone LF). Nothing at end of stream, on failure,
  // or when the line is longer than maxLength.
  std::optional<std::string> ReadLine(size_t maxLength);
  // Up to size bytes, buffered ones first. 0 at end of stream, -1 on failure or abort.
  std::ptrdiff_t ReadSome(void* data, size_t size);

private:
  static constexpr size_t kBufferSize = 256 * 1024;
  std::ptrdiff_t Fill();

  TSocket& socket_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace kelto
