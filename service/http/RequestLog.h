#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace kelto::service {

// Text: "TIME remote "METHOD target" status bytes 1.2ms note" and "TIME message". Logfmt: the same events as
// key=value pairs (time, event, ...), one event per line whatever the values hold.
enum class LogFormat { Text, Logfmt };

// One line per request and per notable event, with a UTC time stamp; safe from any thread.
class RequestLog {
 public:
  explicit RequestLog(std::ostream& out, LogFormat format = LogFormat::Text) : out_(out), format_(format) {}

  void request(std::string_view remote, std::string_view method, std::string_view target, unsigned status,
               std::size_t bytes, double milliseconds, std::string_view note);
  void message(std::string_view text);
  // An event a client can repeat at will, and how often it happened since the last line about it.
  void trouble(std::string_view text, std::size_t events);

 private:
  void line(std::string_view text);
  std::mutex mutex_;
  std::ostream& out_;
  const LogFormat format_;
};

}  // namespace kelto::service
