#include "ports/Utf8.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(Utf8, ConvertsEveryLengthBothWays) {
  const struct {
    std::string Utf8;
    std::u16string Utf16;
  } cases[] = {
      {"", u""},
      {"Ger\xC3\xA4t.inf", u"Ger\u00E4t.inf"},
      {"\xE8\xA1\xA8\\\"", u"\u8868\\\""},  // its Shift-JIS form ends in the byte 0x5C
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.Utf8), c.Utf16) << c.Utf8;
    EXPECT_EQ(Utf16ToUtf8(c.Utf16), c.Utf8) << c.Utf8;
  }
}

TEST(Utf8, MalformedInputBecomesReplacementCharacters) {
  const struct {
    const char* Name;
    std::string Utf8;
    std::u16string Utf16;
  } cases[] = {
      {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
      {"truncated at the end", "a\xE8\xA1", u"a\uFFFD\uFFFD"},
      {"lead byte then ASCII", "\xC3z", u"\uFFFDz"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong backslash", "\xC1\x9C", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead byte", "\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.Utf8), c.Utf16) << c.Name;
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800z"), "a\xEF\xBF\xBDz") << "unpaired high surrogate";
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD") << "unpaired low surrogate";
}

}  // namespace
}  // namespace kelto
