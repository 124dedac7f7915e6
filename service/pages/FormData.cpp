/*
 * Decodes application/x-www-form-urlencoded bodies. parseFormData splits the body on '&' and each
 * pair on its first '=', then passes both parts through percentDecode. Fields keep their order,
 * and repeated names are all kept.
 */
#include "pages/FormData.h"

namespace kelto::service {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parseFormData(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    // Empty pairs, as in "a=1&&b=2" or a trailing '&', add no field.
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      // Only the first '=' splits the pair, so "a=b=c" gives name "a" and value "b=c". A pair with
      // no '=' gets an empty value.
      fields.emplace_back(percentDecode(pair.substr(0, eq), true),
                          eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true));
    }
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return fields;
}

}  // namespace kelto::service
