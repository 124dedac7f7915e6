/*
 * Reads one cookie out of a Cookie header and builds Set-Cookie values for the console's cookies.
 */
#include "accounts/Cookies.h"

#include "formats/AsciiText.h"

namespace kelto::service {

// Splits on ';', trims each piece and compares the name exactly, case included; pieces without '='
// are skipped. Example: header "a=1; b = 2" with name "b" yields "2". Taking the minimum of end +
// 1 and the size keeps remove_prefix within bounds on the last piece.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto end = std::min(header.find(';'), header.size());
    const std::string pair = trim(header.substr(0, end));
    header.remove_prefix(std::min(end + 1, header.size()));
    const auto eq = pair.find('=');
    if (eq != std::string::npos && trim(pair.substr(0, eq)) == name) return trim(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::string setCookie(std::string_view name, std::string_view value, std::string_view path, bool secure,
                      std::optional<long> maxAge) {
  // Neither name nor value is escaped; the callers here pass fixed names and hex tokens or an
  // empty value.
  std::string out = std::string(name) + "=" + std::string(value) + "; Path=" + std::string(path);
  if (maxAge) out += "; Max-Age=" + std::to_string(*maxAge);
  out += "; HttpOnly";
  if (secure) out += "; Secure";
  return out + "; SameSite=Strict";
}

}  // namespace kelto::service
