/*
 * Checks UTF-8 sequences and uses that check to render outside text. printable takes the text one
 * sequence at a time and keeps the valid ones. It turns control bytes and invalid bytes into \xNN,
 * and stops with "..." before maxBytes would be passed.
 */
#include "formats/Printable.h"

#include <algorithm>
#include <cstdio>

namespace kelto::service {

namespace {

constexpr std::string_view kCut = "...";

}  // namespace

std::size_t utf8Sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of text is invalid, and this check keeps the loop below from
  // reading past the end.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // The smallest code point each length may carry rejects overlong forms: E0 80 80 decodes to 0,
  // which is below 0x800, so the result is 0.
  const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
    return 0;
  return length;
}

std::string printable(std::string_view text, std::size_t maxBytes) {
  std::string out;
  out.reserve(std::min(text.size(), maxBytes) + kCut.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    std::size_t length = utf8Sequence(text.substr(pos));
    char escaped[8];
    std::string_view piece;
    if (length == 0 || c < 0x20 || c == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      piece = escaped;
      length = 1;
    } else {
      piece = text.substr(pos, length);
    }
    // The cut is not counted, so the result can be up to maxBytes plus three bytes.
    if (out.size() + piece.size() > maxBytes) {
      out += kCut;
      return out;
    }
    out += piece;
    pos += length;
  }
  return out;
}

}  // namespace kelto::service
