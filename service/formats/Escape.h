#pragma once

// Text placed into markup. One helper per format, so every page and every reply escapes alike.

#include <cstdint>
#include <string>
#include <string_view>

namespace kelto::service {

// For HTML element content and attribute values in either kind of quotes.
std::string escapeHtml(std::string_view text);

// For XML element content and double-quoted attribute values. Control characters other than TAB, CR and LF are
// dropped: XML 1.0 cannot carry them at all.
std::string escapeXml(std::string_view text);

// The text as valid UTF-8: bytes that are not UTF-8 are taken as Latin-1 (agents send text in any code page).
std::string utf8Text(std::string_view text);
// Appends a code point as UTF-8.
void appendUtf8(std::string& out, std::uint32_t code);
// A JSON string literal, always valid UTF-8 (see utf8Text) with nothing dropped; '<' and '>' escaped so it can sit in
// a page.
std::string jsonString(std::string_view text);

}  // namespace kelto::service
