// Text placed into the service's pages and replies: what each format turns into entities and what it drops.
#include "formats/Escape.h"

#include <gtest/gtest.h>

using namespace kelto::service;

namespace {

TEST(Escape, EachFormatEscapesItsMarkupAndXmlDropsWhatItCannotCarry) {
  const struct {
    std::string_view text;
    std::string_view html;
    std::string_view xml;
  } cases[] = {
      {"a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;", "a&lt;b&gt;&amp;&quot;c&quot;"},
      {"O'Neil", "O&#39;Neil", "O'Neil"},
      {"tab\there\r\nnext", "tab\there\r\nnext", "tab\there\r\nnext"},
      {std::string_view("nul\0bell\x07 esc\x1B", 14), std::string_view("nul\0bell\x07 esc\x1B", 14), "nulbell esc"},
      {"\xC3\xBC\xFF", "\xC3\xBC\xFF", "\xC3\xBC\xFF"},  // bytes above ASCII pass as they are
      {"&amp;", "&amp;amp;", "&amp;amp;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeHtml(c.text), c.html) << c.text;
    EXPECT_EQ(escapeXml(c.text), c.xml) << c.text;
  }
}

}  // namespace
