#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports/Socket.h"

namespace kelto {

// Buffered reading of a reply from a socket: protocol lines and then raw bytes.
class TSocketReader {
 public:
  // Fills the buffer as TSocket::Receive does: bytes received (> 0), 0 at end of stream, -1 on failure.
  using TReceive = std::function<std::ptrdiff_t(void* data, size_t size)>;

  explicit TSocketReader(TSocket& socket)
      : TSocketReader([&socket](void* data, size_t size) { return socket.Receive(data, size); }) {}
  // Reads from any byte source, so the reply parsers can be driven without a connection.
  explicit TSocketReader(TReceive receive) : receive_(std::move(receive)), buffer_(kBufferSize) {}

  // The next line without its line end (CR LF, or a lone LF). Nothing at end of stream, on failure,
  // or when the line is longer than maxLength.
  std::optional<std::string> ReadLine(size_t maxLength);
  // Up to size bytes, buffered ones first. 0 at end of stream, -1 on failure or abort.
  std::ptrdiff_t ReadSome(void* data, size_t size);

 private:
  static constexpr size_t kBufferSize = 256 * 1024;
  std::ptrdiff_t Fill();

  TReceive receive_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace kelto
