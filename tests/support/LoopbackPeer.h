#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "ports/Socket.h"

namespace kelto::test {

// A raw TCP peer on 127.0.0.1 and a free port. It serves one connection after another with handler on
// its own thread, and stops (ending any blocked read of the handler) when destroyed.
class TLoopbackPeer {
 public:
  using THandler = std::function<void(TSocket& connection, int index)>;
  explicit TLoopbackPeer(THandler handler);
  ~TLoopbackPeer();

  std::uint16_t Port() const { return port_; }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int Connections() const { return connections_.load(); }

 private:
  TAbortSignal stop_;
  std::uint16_t port_ = 0;
  TSocket listener_;
  std::atomic<int> connections_{0};
  THandler handler_;
  std::thread thread_;
};

// One HTTP request as it arrived: the head through its empty line and a body of its Content-Length.
std::string ReadHttpRequest(TSocket& connection);
// The path of a request line ("GET /a?b HTTP/1.1" gives "/a?b").
std::string RequestPath(std::string_view request);

// Bytes that do not compress and repeat no pattern, for bodies and files.
std::string PseudoRandomBytes(size_t size, std::uint32_t seed);

}  // namespace kelto::test
