#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "ports/KeltoException.h"
#include "protocol/XmlDocument.h"

namespace kelto {
namespace {

using testing::HasSubstr;

// An element tree in one line: name, its text in quotes when it has one, its children in braces.
std::string Dump(const XmlElement& element) {
  std::string out(element.Name());
  if (!element.Text().empty()) out.append("\"").append(element.Text()).append("\"");
  if (!element.Children().empty()) {
    out += "{";
    for (const auto& child : element.Children()) {
      if (out.back() != '{') out += " ";
      out += Dump(*child);
    }
    out += "}";
  }
  return out;
}

std::string Dump(const XmlDocument& document) {
  return document.DocumentElement() ? Dump(*document.DocumentElement()) : "(no document element)";
}

struct ValidCase {
  const char* what;
  std::string xml;
  std::string tree;
};

class XmlReaderValid : public testing::TestWithParam<ValidCase> {};

TEST_P(XmlReaderValid, BuildsTheTree) {
  EXPECT_EQ(Dump(XmlDocument::Load(GetParam().xml)), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, XmlReaderValid,
    testing::Values(
        ValidCase{"empty input", "", "(no document element)"},
        ValidCase{"white space only", " \r\n\t", "(no document element)"},
        ValidCase{"declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", "(no document element)"},
        ValidCase{"comment and PI only", "\xEF\xBB\xBF<!-- none --><?pi x?>", "(no document element)"},
        ValidCase{"reply with declaration in single quotes",
                  "<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><string>abc</string></value>\n"
                  "</param>\n</params>\n</methodResponse>\n",
                  "methodResponse{params{param{value{string\"abc\"}}}}"},
        ValidCase{"full declaration, byte order mark",
                  "\xEF\xBB\xBF<?xml version=\"1.1\" encoding='ISO-8859-1' standalone=\"yes\" ?><a/>", "a"},
        ValidCase{"misc before and after the root", "<!-- c --><?pi data?>\n<a>x</a>\n<!-- d --><?pi?>\n", "a\"x\""},
        ValidCase{"surrounding blanks kept", "<a>  x y \t</a>", "a\"  x y \t\""},
        ValidCase{"white space between elements dropped, also in an empty leaf", "<a>\r\n\t<b>  </b>\r\n\t<c/>\r\n</a>",
                  "a{b c}"},
        ValidCase{"CR LF kept as it stands", "<a>x\r\ny\r\n</a>", "a\"x\r\ny\r\n\""},
        ValidCase{"predefined entities", "<a>&lt;&gt;&amp;&quot;&apos;'\"</a>", "a\"<>&\"''\"\""},
        ValidCase{"character references as UTF-8", "<a>&#65;&#x42;&#xfc;&#x20AC;&#x1F600;&#9;</a>",
                  "a\"AB\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\t\""},
        ValidCase{"a reference to a blank is text", "<a>&#32;</a>", "a\" \""},
        ValidCase{"bytes never re-encoded",
                  "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>M\xFCller \xC3\xBC</a>",
                  "a\"M\xFCller \xC3\xBC\""},
        ValidCase{"CDATA kept raw, white space too", "<a><![CDATA[<&amp;>]]><![CDATA[ ]]></a>", "a\"<&amp;> \""},
        ValidCase{"mixed content joined", "<a>x<b>y</b>z<!-- c -->w</a>", "a\"xzw\"{b\"y\"}"},
        ValidCase{"references decoded in runs joined around markup",
                  "<a>x&amp;y<!-- c -->&lt;z<b>&#x41;&#66;</b><![CDATA[&]]>&gt;</a>", "a\"x&y<z&>\"{b\"AB\"}"},
        ValidCase{"attributes checked, not kept", "<a x=\"1\" y='&lt;&#38;' z = \"'\"><b q='\"'/></a>", "a{b}"},
        ValidCase{"names with colon, dot, dash, digits and high bytes",
                  "<ns:a-b.c_1><\xC3\xA9l\xC3\xA9ment/></ns:a-b.c_1 >", "ns:a-b.c_1{\xC3\xA9l\xC3\xA9ment}"},
        ValidCase{"']]' without '>' in text", "<a>]] ]</a>", "a\"]] ]\""},
        ValidCase{"comment with single dashes", "<a><!-- - a-b - --></a>", "a"},
        ValidCase{"PI inside an element", "<a>x<?php echo 1; ?>y</a>", "a\"xy\""}));

struct BrokenCase {
  const char* what;
  std::string xml;
  std::string error;
};

class XmlReaderBroken : public testing::TestWithParam<BrokenCase> {};

TEST_P(XmlReaderBroken, RaisesXmlError) {
  try {
    XmlDocument::Load(GetParam().xml);
    ADD_FAILURE() << GetParam().what << ": accepted";
  } catch (const EXmlError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().error)) << GetParam().what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, XmlReaderBroken,
    testing::Values(
        BrokenCase{"plain text", "Service Unavailable", "before the document element"},
        BrokenCase{"text after the root", "<a/>abc", "after the document element"},
        BrokenCase{"two roots", "<a/><b/>", "after the document element"},
        BrokenCase{"truncated reply", "<?xml version=\"1.0\"?>\r\n<methodResponse><params>", "is not closed"},
        BrokenCase{"truncated start tag", "<a><b", "end of input in a start tag"},
        BrokenCase{"mismatched end tag", "<a></b>", "end tag \"b\" does not match \"a\""},
        BrokenCase{"end tag without start", "</a>", "before the document element"},
        BrokenCase{"blank before the end tag name", "<a></ a>", "name was expected"},
        BrokenCase{"bad name", "<1a/>", "before the document element"},
        BrokenCase{"bad child name", "<a>< b/></a>", "name was expected"},
        BrokenCase{"unquoted attribute", "<a x=1/>", "must be quoted"},
        BrokenCase{"attribute without value", "<a x/>", "'=' expected"},
        BrokenCase{"attributes not separated", "<a x='1'y='2'/>", "white space expected"},
        BrokenCase{"duplicate attribute", "<a x='1' y='2' x='3'/>", "duplicate attribute \"x\""},
        BrokenCase{"'<' in an attribute", "<a x='<'/>", "'<' not allowed"},
        BrokenCase{"unknown entity in an attribute", "<a x='&foo;'/>", "unknown entity \"foo\""},
        BrokenCase{"unterminated attribute", "<a x='1/>", "unterminated attribute"},
        BrokenCase{"DTD", "<!DOCTYPE a><a/>", "DTDs) are not accepted"},
        BrokenCase{"entity expansion attack", "<!DOCTYPE a [<!ENTITY x \"xx\"><!ENTITY y \"&x;&x;\">]><a>&y;</a>",
                   "DTDs) are not accepted"},
        BrokenCase{"markup declaration inside an element", "<a><!ELEMENT a ANY></a>", "markup declarations"},
        BrokenCase{"unknown entity", "<a>&nbsp;</a>", "unknown entity \"nbsp\""},
        BrokenCase{"bare ampersand", "<a>fish & chips</a>", "must start an entity"},
        BrokenCase{"entity without semicolon", "<a>&lt</a>", "must start an entity"},
        BrokenCase{"reference to NUL", "<a>&#0;</a>", "not allowed in XML"},
        BrokenCase{"reference to a control character", "<a>&#x1B;</a>", "not allowed in XML"},
        BrokenCase{"reference to a surrogate", "<a>&#xD800;</a>", "not allowed in XML"},
        BrokenCase{"reference to U+FFFE", "<a>&#xFFFE;</a>", "not allowed in XML"},
        BrokenCase{"reference beyond Unicode", "<a>&#x110000;</a>", "out of range"},
        BrokenCase{"reference overflowing 32 bits", "<a>&#99999999999;</a>", "out of range"},
        BrokenCase{"reference without digits", "<a>&#;</a>", "malformed character reference"},
        BrokenCase{"hex reference without digits", "<a>&#x;</a>", "malformed character reference"},
        BrokenCase{"decimal reference with a letter", "<a>&#12a;</a>", "malformed character reference"},
        BrokenCase{"unterminated reference", "<a>&#65", "malformed character reference"},
        BrokenCase{"']]>' in text", "<a>x]]>y</a>", "']]>' not allowed"},
        BrokenCase{"double dash in a comment", "<a><!-- a -- b --></a>", "'--' not allowed"},
        BrokenCase{"comment ending in three dashes", "<a><!-- a ---></a>", "'--' not allowed"},
        BrokenCase{"unterminated comment", "<a/><!-- x", "unterminated comment"},
        BrokenCase{"unterminated CDATA", "<a><![CDATA[x</a>", "unterminated CDATA"},
        BrokenCase{"unterminated PI", "<?pi x", "unterminated processing instruction"},
        BrokenCase{"control character in text", "<a>x\x01y</a>", "control character"},
        BrokenCase{"NUL in text", std::string("<a>x\0y</a>", 10), "control character"},
        BrokenCase{"control character in a comment", "<!-- \x02 --><a/>", "control character"},
        BrokenCase{"UTF-16 input", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "before the document element"},
        BrokenCase{"declaration not at the start", " <?xml version=\"1.0\"?><a/>", "only at the start"},
        BrokenCase{"declaration inside the root", "<a><?xml version=\"1.0\"?></a>", "only at the start"},
        BrokenCase{"declaration without version", "<?xml encoding=\"UTF-8\"?><a/>", "must start with version"},
        BrokenCase{"version 2.0", "<?xml version=\"2.0\"?><a/>", "must start with version"},
        BrokenCase{"bad encoding name", "<?xml version=\"1.0\" encoding=\"8bit\"?><a/>", "encoding name"},
        BrokenCase{"bad standalone", "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", "standalone"},
        BrokenCase{"declaration attributes out of order",
                   "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><a/>", "malformed XML declaration"},
        BrokenCase{"unterminated declaration", "<?xml version=\"1.0\"", "malformed XML declaration"}));

std::string Nested(size_t depth) {
  std::string xml;
  for (size_t i = 0; i < depth; ++i) xml += "<e>";
  for (size_t i = 0; i < depth; ++i) xml += "</e>";
  return xml;
}

TEST(XmlReader, NestingIsLimitedWithAClearError) {
  EXPECT_NO_THROW(XmlDocument::Load(Nested(256)));
  EXPECT_THROW(
      {
        try {
          XmlDocument::Load(Nested(257));
        } catch (const EXmlError& e) {
          EXPECT_THAT(e.what(), HasSubstr("nested deeper than 256 levels"));
          throw;
        }
      },
      EXmlError);
  // Far deeper than any stack would take if the reader recursed.
  std::string deep;
  for (int i = 0; i < 300000; ++i) deep += "<e>";
  EXPECT_THROW(XmlDocument::Load(deep), EXmlError);
}

TEST(XmlReader, ErrorsNameLineAndColumn) {
  try {
    XmlDocument::Load("<a>\n  <b></c>\n</a>");
    FAIL() << "accepted";
  } catch (const EXmlError& e) {
    EXPECT_STREQ(e.what(), "XML error at line 2, column 6: end tag \"c\" does not match \"b\"");
  }
}

TEST(XmlReader, LookupsOfTheCallers) {
  const XmlDocument document =
      XmlDocument::Load("<r><struct><member><name>a</name></member><x/><member><name>b</name></member></struct></r>");
  const XmlElement& strukt = document.DocumentElement()->RequiredChild("struct");
  const auto members = strukt.Members();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0]->RequiredChild("name").Text(), "a");
  EXPECT_EQ(members[1]->RequiredChild("name").Text(), "b");
  EXPECT_EQ(strukt.FindChild("params"), nullptr);
  try {
    document.DocumentElement()->RequiredChild("params");
    FAIL() << "found";
  } catch (const EXmlError& e) {
    EXPECT_THAT(e.what(), HasSubstr("\"params\""));
  }
}

TEST(XmlReader, TheDocumentKeepsItsTextsWhenTheInputIsGoneAndWhenMoved) {
  auto reply = std::make_unique<std::string>("<r><a>x&amp;y</a><b>plain</b></r>");
  XmlDocument loaded = XmlDocument::Load(*reply);
  reply.reset();
  const XmlDocument moved = std::move(loaded);
  EXPECT_EQ(loaded.DocumentElement(), nullptr);
  EXPECT_EQ(Dump(moved), "r{a\"x&y\" b\"plain\"}");
}

TEST(XmlReader, ReadsWhatTheWriterWrites) {
  XmlDocument call = XmlDocument::NewCall();
  XmlElement& strukt = call.DocumentElement()->AppendElement("struct");
  strukt.AppendElement("string").SetText("a<b & \"c\" 'd' \xC3\xBC");
  strukt.AppendElement("empty");
  const XmlDocument read = XmlDocument::Load(call.Save());
  EXPECT_EQ(Dump(read), "methodCall{struct{string\"a<b & \"c\" 'd' \xC3\xBC\" empty}}");
}

}  // namespace
}  // namespace kelto
