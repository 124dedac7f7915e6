#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace kelto {

// The four characters an XML text of ours never holds as they are, each replaced by its entity; no other character
// is changed. For the narrow texts of XML-RPC and the wide texts Windows takes alike.
template <class Char>
void AppendXmlEscaped(std::basic_string<Char>& out, std::type_identity_t<std::basic_string_view<Char>> text) {
  const auto entity = [](Char c) -> std::string_view {
    switch (c) {
      case Char('"'):
        return "&quot;";
      case Char('&'):
        return "&amp;";
      case Char('<'):
        return "&lt;";
      case Char('>'):
        return "&gt;";
      default:
        return {};
    }
  };
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view replacement = entity(text[i]);
    if (replacement.empty()) continue;
    out.append(text.substr(plain, i - plain));
    out.append(replacement.begin(), replacement.end());
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

template <class Char>
std::basic_string<Char> XmlEscaped(std::basic_string_view<Char> text) {
  std::basic_string<Char> out;
  out.reserve(text.size());
  AppendXmlEscaped(out, text);
  return out;
}

inline std::string XmlEscaped(const std::string& text) {
  return XmlEscaped(std::string_view(text));
}

inline std::wstring XmlEscaped(const std::wstring& text) {
  return XmlEscaped(std::wstring_view(text));
}

}  // namespace kelto
