#pragma once

#include <winsock2.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace kelto::test {

// A loopback HTTP peer on a free port: answers each request from a table of paths with a 200 and the body,
// or a 404, then closes the connection. Stops when destroyed.
class THttpPeer {
 public:
  struct TRequest {
    std::string Method, Path, Body;
  };
  // The body of a 200 reply, or nothing for a 404.
  using THandler = std::function<std::optional<std::string>(const TRequest&)>;

  explicit THttpPeer(THandler handler);
  ~THttpPeer();
  THttpPeer(const THttpPeer&) = delete;
  THttpPeer& operator=(const THttpPeer&) = delete;

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve();
  void Answer(SOCKET client);

  THandler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kelto::test
