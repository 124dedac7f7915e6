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

}  // namespace kelto::service
