/*
 * Escapes text for HTML, XML and JSON. escapeMarkup serves HTML and XML with one table; the two
 * differ only in the apostrophe and in XML dropping control bytes. utf8Text keeps each well-formed
 * UTF-8 sequence that utf8Length accepts and re-encodes every other byte through appendUtf8 as a
 * Latin-1 code point. jsonString escapes the result of utf8Text.
 */
#include "formats/Escape.h"

namespace kelto::service {

namespace {

enum class Markup { Html, Xml };

std::string escapeMarkup(std::string_view text, Markup markup) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        // HTML escapes the apostrophe so single-quoted attributes work; XML keeps it, since its
        // attributes are double-quoted.
        out += markup == Markup::Html ? "&#39;" : "'";
        break;
      default:
        // Read unsigned, bytes 0x80 and up are above 0x20, so only ASCII control bytes are dropped
        // and multi-byte characters pass through.
        if (markup == Markup::Xml && static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n')
          continue;
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string escapeHtml(std::string_view text) {
  return escapeMarkup(text, Markup::Html);
}

std::string escapeXml(std::string_view text) {
  return escapeMarkup(text, Markup::Xml);
}

namespace {

// The length of the well-formed UTF-8 sequence at text[at]; 0 when there is none.
std::size_t utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // The lead byte decides the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
  // continuation byte or 0xF8-0xFF as lead gives 0.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of text is rejected, and so are the leads 0xC0 and 0xC1, which
  // could only encode code points below 0x80.
  if (length == 0 || at + length > text.size() || (length == 2 && lead < 0xC2)) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(at + i) >> 6) != 0x2) return 0;
  // Rejects overlong three-byte forms (E0 followed by a byte below A0) and encoded surrogates (ED
  // followed by A0 or above).
  if (length == 3 && ((lead == 0xE0 && byte(at + 1) < 0xA0) || (lead == 0xED && byte(at + 1) >= 0xA0))) return 0;
  // Rejects overlong four-byte forms (F0 followed by a byte below 90) and anything above U+10FFFF:
  // leads above F4, or F4 followed by 90 or above.
  if (length == 4 && ((lead == 0xF0 && byte(at + 1) < 0x90) || lead > 0xF4 || (lead == 0xF4 && byte(at + 1) >= 0x90)))
    return 0;
  return length;
}

}  // namespace

// Example: 0xE9 is below 0x800, so it is written as 0xC0|3 = 0xC3 followed by 0x80|0x29 = 0xA9.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string utf8Text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t length = utf8Length(text, i)) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // A byte outside any valid sequence becomes its Latin-1 code point, so a lone 0xE9 turns
      // into C3 A9; each such byte becomes exactly one character.
      appendUtf8(out, static_cast<unsigned char>(text[i++]));
    }
  }
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : utf8Text(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F || c == '<' || c == '>') {  // '<' and '>' too: safe inside a page
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace kelto::service
