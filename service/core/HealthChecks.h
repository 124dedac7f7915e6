#pragma once

// What a load balancer asks: is the process alive (/healthz), and can it serve calls now (/readyz).

#include "catalogue/CurrentCatalogue.h"
#include "http/Exchange.h"
#include "http/RequestLog.h"
#include "storage/Storage.h"

#include <chrono>
#include <mutex>
#include <string>

namespace kelto::service {

inline constexpr std::string_view kHealthPath = "/healthz";
inline constexpr std::string_view kReadinessPath = "/readyz";

// A short text/plain reply, as the health checks and the metrics address give.
HttpReply plainTextReply(unsigned status, std::string body);

// Thread-safe. A balancer checks every few seconds and anyone may ask the agents' port, so the storage is asked at
// most once per reuse interval, and a check in progress (a database that does not answer) makes the others answer
// with the last verdict instead of waiting for it.
class HealthChecks {
 public:
  HealthChecks(Storage& storage, const CurrentCatalogue& catalogue, RequestLog& log,
               std::chrono::milliseconds reuse = std::chrono::seconds(1));

  // 200 "ok".
  static HttpReply alive();
  // 200 "ok" when the storage answers a cheap query and a catalogue is loaded; 503 "not ready: ..." otherwise.
  // Why the storage failed goes to the log when the verdict changes, not to whoever asks.
  HttpReply ready();

 private:
  // Empty when ready, else why not.
  std::string check();

  Storage& storage_;
  const CurrentCatalogue& catalogue_;
  RequestLog& log_;
  const std::chrono::milliseconds reuse_;
  std::mutex checking_;  // held while the storage is asked
  std::mutex verdictMutex_;
  std::string verdict_ = "not ready: not checked yet";
  std::chrono::steady_clock::time_point checked_;
  bool everChecked_ = false;
};

}  // namespace kelto::service
