/*
 * Byte-wise ASCII helpers: only a-z and A-Z change case, and every other byte, non-ASCII included,
 * passes through unchanged.
 */
#include "formats/AsciiText.h"

namespace kelto::service {

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // Sizes are compared first, so strings of different lengths are rejected without making either
  // copy.
  return a.size() == b.size() && toUpperAscii(a) == toUpperAscii(b);
}

// Empty or all-blank input gives an empty string.
std::string trim(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  std::size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace kelto::service
