/*
 * Renders values for logfmt. logfmtValue leaves a value bare when needsQuotes finds nothing to
 * quote and the value fits maxBytes. Otherwise it walks the value one UTF-8 sequence at a time
 * through escaped until the budget runs out. LogfmtLine joins the pairs with single spaces.
 */
#include "formats/Logfmt.h"

#include "formats/Printable.h"

#include <cstdio>

namespace kelto::service {

namespace {

constexpr std::string_view kCut = "...";

bool needsQuotes(std::string_view value) {
  if (value.empty()) return true;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Every byte from 0x7F up counts, so any non-ASCII value is quoted.
    if (byte <= 0x20 || byte >= 0x7F || c == '=' || c == '"' || c == '\\') return true;
  }
  return false;
}

// What stands for the character of `length` bytes at the start of text inside the quotes.
std::string_view escaped(std::string_view text, std::size_t length, char (&scratch)[8]) {
  const char c = text[0];
  if (c == '"') return "\\\"";
  if (c == '\\') return "\\\\";
  if (c == '\n') return "\\n";
  if (c == '\r') return "\\r";
  if (c == '\t') return "\\t";
  const auto byte = static_cast<unsigned char>(c);
  // Length 0 means no allowed sequence starts here, so only this one byte is escaped.
  if (length == 0 || byte < 0x20 || byte == 0x7F) {
    std::snprintf(scratch, sizeof scratch, "\\x%02X", byte);
    return scratch;
  }
  return text.substr(0, length);
}

}  // namespace

std::string logfmtValue(std::string_view value, std::size_t maxBytes) {
  if (!needsQuotes(value) && value.size() <= maxBytes) return std::string(value);
  std::string out = "\"";
  for (std::size_t pos = 0; pos < value.size();) {
    const std::size_t length = utf8Sequence(value.substr(pos));
    char scratch[8];
    const std::string_view piece = escaped(value.substr(pos), length, scratch);
    // The budget counts escaped text only, not the quotes or the cut. With maxBytes 3, a"b keeps a
    // and \" (3 bytes); adding b would make 4, so the result is "a\"...".
    if (out.size() - 1 + piece.size() > maxBytes) {
      out += kCut;
      break;
    }
    out += piece;
    pos += length ? length : 1;
  }
  return out + "\"";
}

LogfmtLine& LogfmtLine::add(std::string_view key, std::string_view value, std::size_t maxBytes) {
  return bare(key, logfmtValue(value, maxBytes));
}

LogfmtLine& LogfmtLine::bare(std::string_view key, std::string_view value) {
  if (!text_.empty()) text_ += ' ';
  text_.append(key).append("=").append(value);
  return *this;
}

}  // namespace kelto::service
