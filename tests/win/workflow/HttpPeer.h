#pragma once

#include <functional>
#include <optional>
#include <string>

#include "support/LoopbackPeer.h"

namespace kelto::test {

// A loopback HTTP peer on a free port: answers each request through a handler with a 200 and the body, or a 404,
// then closes the connection. Stops when destroyed.
class THttpPeer {
 public:
  struct TRequest {
    std::string Method, Path, Body;
  };
  // The body of a 200 reply, or nothing for a 404.
  using THandler = std::function<std::optional<std::string>(const TRequest&)>;

  explicit THttpPeer(THandler handler);

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(peer_.Port()); }

 private:
  void Answer(TSocket& connection);

  THandler handler_;
  TLoopbackPeer peer_;  // last: its thread calls handler_
};

}  // namespace kelto::test
