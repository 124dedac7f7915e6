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
        out += markup == Markup::Html ? "&#39;" : "'";
        break;
      default:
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

std::string jsonString(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || c == '<' || c == '>') {
      out += "\\u00";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace kelto::service
