#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace kelto {

template <class Char>
constexpr bool IsXmlEscaped(Char c) {
  return c == Char('"') || c == Char('&') || c == Char('<') || c == Char('>');
}

// Where the next character to escape is, from `from` on; the size of the text when there is none.
template <class Char>
size_t FindXmlEscaped(std::basic_string_view<Char> text, size_t from) {
  while (from < text.size() && !IsXmlEscaped(text[from])) ++from;
  return from;
}

// Narrow texts are nearly all clean: eight bytes are tested at a time, and only a word that holds one of the four
// is looked at byte by byte.
inline size_t FindXmlEscaped(std::string_view text, size_t from) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto holds = [](std::uint64_t word, unsigned char c) {
    const std::uint64_t x = word ^ (kOnes * c);
    return (x - kOnes) & ~x & kHighs;
  };
  for (; from + 8 <= text.size(); from += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + from, sizeof word);
    if (holds(word, '"') | holds(word, '&') | holds(word, '<') | holds(word, '>')) break;
  }
  return FindXmlEscaped<char>(text, from);
}

// The entity that stands for one of the four.
template <class Char>
constexpr std::string_view XmlEntity(Char c) {
  switch (c) {
    case Char('"'):
      return "&quot;";
    case Char('&'):
      return "&amp;";
    case Char('<'):
      return "&lt;";
    default:
      return "&gt;";
  }
}

// The longest a text can grow to when escaped.
constexpr size_t kXmlEscapedGrowth = 6;

// The four characters an XML text of ours never holds as they are, each replaced by its entity; no other character
// is changed. For the narrow texts of XML-RPC and the wide texts Windows takes alike.
template <class Char>
void AppendXmlEscaped(std::basic_string<Char>& out, std::type_identity_t<std::basic_string_view<Char>> text) {
  size_t plain = 0;
  for (size_t i = FindXmlEscaped(text, 0); i < text.size(); i = FindXmlEscaped(text, plain)) {
    const std::string_view replacement = XmlEntity(text[i]);
    out.append(text.data() + plain, i - plain);
    out.append(replacement.begin(), replacement.end());
    plain = i + 1;
  }
  out.append(text.data() + plain, text.size() - plain);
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
