#pragma once

// Text placed into markup. One helper per format, so every page and every reply escapes alike.

#include <string>
#include <string_view>

namespace kelto::service {

// For HTML element content and attribute values in either kind of quotes.
std::string escapeHtml(std::string_view text);

// For XML element content and double-quoted attribute values. Control characters other than TAB, CR and LF are
// dropped: XML 1.0 cannot carry them at all.
std::string escapeXml(std::string_view text);

// A JSON string literal, quotes included. '<' and '>' are escaped too, so the text never reads as markup.
std::string jsonString(std::string_view text);

}  // namespace kelto::service
