#pragma once

// One event as one line of key=value pairs (logfmt), which journald and log shippers keep whole.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelto::service {

// A value as logfmt writes it: bare when it is non-empty and holds nothing but printable ASCII other than blanks,
// '=', '"' and '\'; otherwise quoted, with '"' and '\' escaped, \n, \r and \t as such, other control characters and
// bytes that are not UTF-8 as \xNN, well-formed UTF-8 kept. At most maxBytes of the escaped text are kept, followed by
// "..." inside the quotes when some were left out, so a line stays short whatever a client sends.
std::string logfmtValue(std::string_view value, std::size_t maxBytes);

// Builds "key=value key=value ..."; keys are the service's own and written as they stand.
class LogfmtLine {
 public:
  LogfmtLine& add(std::string_view key, std::string_view value, std::size_t maxBytes = 1024);
  // A number or another value known to need no quoting.
  LogfmtLine& bare(std::string_view key, std::string_view value);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace kelto::service
