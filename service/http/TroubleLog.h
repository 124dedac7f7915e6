#pragma once

#include "http/RequestLog.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace kelto::service {

// Events a client can repeat at will (refused connections, failed handshakes) are logged at most once per
// interval, with how often they happened meanwhile; safe from any thread.
class TroubleLog {
 public:
  TroubleLog(RequestLog& log, std::chrono::steady_clock::duration interval) : log_(log), interval_(interval) {}

  void note(const std::string& what);

 private:
  RequestLog& log_;
  const std::chrono::steady_clock::duration interval_;
  std::mutex mutex_;
  std::size_t events_ = 0;
  std::chrono::steady_clock::time_point lastLogged_;
};

}  // namespace kelto::service
