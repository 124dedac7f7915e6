#include "protocol/SocketReader.h"

#include <algorithm>
#include <cstring>

namespace kelto {

std::ptrdiff_t TSocketReader::Fill() {
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ == buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::ptrdiff_t received = receive_(buffer_.data() + end_, buffer_.size() - end_);
  if (received > 0) end_ += static_cast<size_t>(received);
  return received;
}

std::optional<std::string> TSocketReader::ReadLine(size_t maxLength) {
  size_t scanned = 0;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const char* newline = static_cast<const char*>(std::memchr(start + scanned, '\n', end_ - begin_ - scanned));
    if (newline) {
      size_t length = static_cast<size_t>(newline - start);
      begin_ += length + 1;
      if (length > 0 && start[length - 1] == '\r') --length;
      if (length > maxLength) return std::nullopt;
      return std::string(start, length);
    }
    scanned = end_ - begin_;
    // One more byte than the longest line may be its CR.
    if (scanned > maxLength + 1 || Fill() <= 0) return std::nullopt;
  }
}

std::ptrdiff_t TSocketReader::ReadSome(void* data, size_t size) {
  if (begin_ == end_ && size >= buffer_.size()) return receive_(data, size);
  if (begin_ == end_) {
    const std::ptrdiff_t received = Fill();
    if (received <= 0) return received;
  }
  const size_t count = std::min(size, end_ - begin_);
  std::memcpy(data, buffer_.data() + begin_, count);
  begin_ += count;
  return static_cast<std::ptrdiff_t>(count);
}

}  // namespace kelto
