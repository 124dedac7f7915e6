#include "support/LoopbackPeer.h"

#include <stdexcept>

namespace kelto::test {

TLoopbackPeer::TLoopbackPeer(THandler handler) : handler_(std::move(handler)) {
  listener_ = TSocket::ListenLoopback(port_, &stop_);
  if (!listener_.Valid()) throw std::runtime_error("cannot listen on 127.0.0.1");
  thread_ = std::thread([this] {
    for (int index = 0;; ++index) {
      TSocket connection = listener_.Accept();
      // An invalid socket, as after stop_ is raised, ends the thread.
      if (!connection.Valid()) return;
      ++connections_;
      handler_(connection, index);
    }
  });
}

TLoopbackPeer::~TLoopbackPeer() {
  stop_.Raise();
  thread_.join();
}

std::string ReadHttpRequest(TSocket& connection) {
  std::string request;
  char buffer[65536];
  size_t headEnd = std::string::npos;
  size_t wanted = std::string::npos;
  // Reads until the head has been found and the body has reached Content-Length, or until the peer
  // closes or an error occurs.
  while (wanted == std::string::npos || request.size() < wanted) {
    const std::ptrdiff_t received = connection.Receive(buffer, sizeof buffer);
    if (received <= 0) break;
    request.append(buffer, static_cast<size_t>(received));
    if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
      const size_t field = request.find("\r\nContent-Length: ");
      // 18 is the length of "\r\nContent-Length: ". The header must be spelled exactly so and
      // appear before the blank line; otherwise the body length is taken as 0.
      const size_t length = field < headEnd ? std::stoul(request.substr(field + 18)) : 0;
      wanted = headEnd + 4 + length;
    }
  }
  return request;
}

std::string RequestPath(std::string_view request) {
  const size_t start = request.find(' ') + 1;
  return std::string(request.substr(start, request.find(' ', start) - start));
}

std::string PseudoRandomBytes(size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  // Xorshift with shifts 13, 17 and 5, keeping the top byte of each state. A zero state would stay
  // zero forever, so seed 0 becomes 1.
  std::uint32_t state = seed ? seed : 1;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

}  // namespace kelto::test
