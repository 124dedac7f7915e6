#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace kelto::service {

// One line per request and per notable event, with a UTC time stamp; safe from any thread.
class RequestLog {
 public:
  explicit RequestLog(std::ostream& out) : out_(out) {}

  void request(std::string_view remote, std::string_view method, std::string_view target, unsigned status,
               std::size_t bytes, double milliseconds, std::string_view note);
  void message(std::string_view text);

 private:
  void line(std::string_view text);
  std::mutex mutex_;
  std::ostream& out_;
};

}  // namespace kelto::service
