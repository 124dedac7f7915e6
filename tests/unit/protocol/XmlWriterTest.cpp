#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "protocol/XmlRpc.h"
#include "xml/XmlEscape.h"

namespace kelto {
namespace {

// Lines joined with CR LF, no line break after the last one: the text form of a saved call.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

TEST(XmlWriter, UpdateSoftwareCallWithoutSessionIsWrittenByteForByte) {
  XmlDocument document = XmlDocument::NewCall();
  XmlElement& call = BeginCall(document, "kelto.updateSoftware");
  AddSessionId(call, "");
  AddSystemId(call, "0123456789abcdef0123456789abcdef");

  EXPECT_EQ(document.Save(), Lines({
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                 "<methodCall>",
                                 "\t<methodName>kelto.updateSoftware</methodName>",
                                 "\t<params>",
                                 "\t\t<param>",
                                 "\t\t\t<value>",
                                 "\t\t\t\t<struct>",
                                 "\t\t\t\t\t<member>",
                                 "\t\t\t\t\t\t<name>sessionId</name>",
                                 "\t\t\t\t\t\t<value>",
                                 "\t\t\t\t\t\t\t<nil/>",
                                 "\t\t\t\t\t\t</value>",
                                 "\t\t\t\t\t</member>",
                                 "\t\t\t\t\t<member>",
                                 "\t\t\t\t\t\t<name>systemId</name>",
                                 "\t\t\t\t\t\t<value>",
                                 "\t\t\t\t\t\t\t<string>0123456789abcdef0123456789abcdef</string>",
                                 "\t\t\t\t\t\t</value>",
                                 "\t\t\t\t\t</member>",
                                 "\t\t\t\t</struct>",
                                 "\t\t\t</value>",
                                 "\t\t</param>",
                                 "\t</params>",
                                 "</methodCall>",
                             }));
}

// The typed element of a one-member call as saved: from the start of its line (seven TABs) to the end of its
// closing tag, everything between the member's "<value>" line and its "</value>" line.
std::string SavedValueOf(const std::function<void(XmlElement&)>& appendMember) {
  XmlDocument document = XmlDocument::NewCall();
  appendMember(BeginCall(document, "kelto.test"));
  const std::string saved = document.Save();
  const std::string open = "\t\t\t\t\t\t<value>\r\n";
  const std::string close = "\r\n\t\t\t\t\t\t</value>";
  const size_t begin = saved.find(open);
  const size_t end = saved.rfind(close);
  if (begin == std::string::npos || end == std::string::npos) return "(no member value in) " + saved;
  return saved.substr(begin + open.size(), end - begin - open.size());
}

TEST(XmlWriter, CallWithoutMembersWritesAnEmptyStructInsideAThreeLineValue) {
  XmlDocument document = XmlDocument::NewCall();
  BeginCall(document, "kelto.checkCompatibility");

  EXPECT_EQ(document.Save(), Lines({
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                 "<methodCall>",
                                 "\t<methodName>kelto.checkCompatibility</methodName>",
                                 "\t<params>",
                                 "\t\t<param>",
                                 "\t\t\t<value>",
                                 "\t\t\t\t<struct/>",
                                 "\t\t\t</value>",
                                 "\t\t</param>",
                                 "\t</params>",
                                 "</methodCall>",
                             }));
}

struct AppenderCase {
  const char* what;
  std::function<void(XmlElement&)> append;
  std::string expected;
};

class AppenderTest : public testing::TestWithParam<AppenderCase> {};

TEST_P(AppenderTest, WritesTheTypedElement) {
  EXPECT_EQ(SavedValueOf(GetParam().append), GetParam().expected) << GetParam().what;
}

const std::string kTabs7 = "\t\t\t\t\t\t\t";

INSTANTIATE_TEST_SUITE_P(
    EmptyValues, AppenderTest,
    testing::Values(
        AppenderCase{"AddSessionId empty", [](XmlElement& s) { AddSessionId(s, ""); }, kTabs7 + "<nil/>"},
        AppenderCase{"AddSystemId empty", [](XmlElement& s) { AddSystemId(s, ""); }, kTabs7 + "<nil/>"},
        AppenderCase{"AddMember empty", [](XmlElement& s) { AddMember(s, "m", "", false); }, kTabs7 + "<nil/>"},
        AppenderCase{"AddMember empty date", [](XmlElement& s) { AddMember(s, "m", "", true); }, kTabs7 + "<nil/>"},
        AppenderCase{"AddParam empty", [](XmlElement& s) { AddParam(s, "m", "", false); }, kTabs7 + "<string/>"},
        AppenderCase{"AddParam only dropped bytes",
                     [](XmlElement& s) { AddParam(s, "m", "\x01\x1F\x80\xFC\xFF", false); }, kTabs7 + "<string/>"},
        AppenderCase{"AddParam empty base64", [](XmlElement& s) { AddParam(s, "m", "", true); },
                     kTabs7 + "<base64/>"}));

INSTANTIATE_TEST_SUITE_P(
    TextConversions, AppenderTest,
    testing::Values(AppenderCase{"AddMember converts Windows-1252 to UTF-8",
                                 [](XmlElement& s) { AddMember(s, "m", "M\xFCller \x80", false); },
                                 kTabs7 + "<string>M\xC3\xBCller \xE2\x82\xAC</string>"},
                    AppenderCase{"AddMember keeps control characters",
                                 [](XmlElement& s) { AddMember(s, "m", "a\x01\tb\x7F", false); },
                                 kTabs7 + "<string>a\x01\tb\x7F</string>"},
                    AppenderCase{"AddMember date", [](XmlElement& s) { AddMember(s, "m", "20051201T00:00:00", true); },
                                 kTabs7 + "<dateTime.iso8601>20051201T00:00:00</dateTime.iso8601>"},
                    AppenderCase{"AddParam keeps printable ASCII and DEL only",
                                 [](XmlElement& s) { AddParam(s, "m", "M\xFCller\r\n\x7F~ ", false); },
                                 kTabs7 + "<string>Mller\x7F~ </string>"},
                    AppenderCase{"identifiers are written as they stand",
                                 [](XmlElement& s) { AddSystemId(s, "{A1B2}-x"); },
                                 kTabs7 + "<string>{A1B2}-x</string>"},
                    AppenderCase{"four entities, the apostrophe stays",
                                 [](XmlElement& s) { AddMember(s, "m", "a<b & \"c\" 'd' >", false); },
                                 kTabs7 + "<string>a&lt;b &amp; &quot;c&quot; 'd' &gt;</string>"}));

INSTANTIATE_TEST_SUITE_P(LineBreaksInTexts, AppenderTest,
                         testing::Values(AppenderCase{"CR LF at the end: only the indentation follows",
                                                      [](XmlElement& s) { AddMember(s, "m", "Desc\r\n", false); },
                                                      kTabs7 + "<string>Desc\r\n" + kTabs7 + "</string>"},
                                         AppenderCase{"CR LF inside: an extra CR LF and the indentation",
                                                      [](XmlElement& s) { AddMember(s, "m", "Line1\r\nLine2", false); },
                                                      kTabs7 + "<string>Line1\r\nLine2\r\n" + kTabs7 + "</string>"},
                                         AppenderCase{"a lone LF counts as a line break",
                                                      [](XmlElement& s) { AddMember(s, "m", "a\nb", false); },
                                                      kTabs7 + "<string>a\nb\r\n" + kTabs7 + "</string>"},
                                         AppenderCase{"a lone CR counts as a line break",
                                                      [](XmlElement& s) { AddMember(s, "m", "a\r", false); },
                                                      kTabs7 + "<string>a\r\r\n" + kTabs7 + "</string>"}));

INSTANTIATE_TEST_SUITE_P(
    Integers, AppenderTest,
    testing::Values(
        AppenderCase{"negative", [](XmlElement& s) { AddIntegerMember(s, "m", -1); }, kTabs7 + "<i4>-1</i4>"},
        AppenderCase{"zero", [](XmlElement& s) { AddIntegerMember(s, "m", 0); }, kTabs7 + "<i4>0</i4>"},
        AppenderCase{"unsigned 32-bit in full", [](XmlElement& s) { AddIntegerMember(s, "m", 4294967295u); },
                     kTabs7 + "<i4>4294967295</i4>"},
        AppenderCase{"64-bit in full",
                     [](XmlElement& s) { AddIntegerMember(s, "m", std::numeric_limits<std::int64_t>::min()); },
                     kTabs7 + "<i4>-9223372036854775808</i4>"}));

INSTANTIATE_TEST_SUITE_P(
    Base64, AppenderTest,
    testing::Values(
        AppenderCase{"one byte", [](XmlElement& s) { AddParam(s, "m", std::string(1, '\0'), true); },
                     kTabs7 + "<base64>AA==</base64>"},
        AppenderCase{"two bytes", [](XmlElement& s) { AddParam(s, "m", "\xFF\xFE", true); },
                     kTabs7 + "<base64>//4=</base64>"},
        AppenderCase{"three bytes", [](XmlElement& s) { AddParam(s, "m", "abc", true); },
                     kTabs7 + "<base64>YWJj</base64>"},
        AppenderCase{
            "bytes are not filtered or converted, no line breaks",
            [](XmlElement& s) { AddParam(s, "m", std::string("\x00\xFC\r\n", 4) + std::string(60, 'x'), true); },
            kTabs7 + "<base64>APwNCnh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eA=="
                     "</base64>"}));

TEST(XmlWriter, NestedStructsAndArraysIndentOneTabPerDepth) {
  XmlDocument document = XmlDocument::NewCall();
  XmlElement& call = BeginCall(document, "kelto.checkDrivers");
  XmlElement& data = AddTypedMember(call, "hardware", "array").AppendElement("data");
  AddMember(data.AppendElement("value").AppendElement("struct"), "id", "PCI\\VEN_8086", false);

  const std::string saved = document.Save();
  EXPECT_NE(saved.find(Lines({"\t\t\t\t\t\t\t<array>", "\t\t\t\t\t\t\t\t<data>", "\t\t\t\t\t\t\t\t\t<value>",
                              "\t\t\t\t\t\t\t\t\t\t<struct>", "\t\t\t\t\t\t\t\t\t\t\t<member>",
                              "\t\t\t\t\t\t\t\t\t\t\t\t<name>id</name>", "\t\t\t\t\t\t\t\t\t\t\t\t<value>",
                              "\t\t\t\t\t\t\t\t\t\t\t\t\t<string>PCI\\VEN_8086</string>"})),
            std::string::npos)
      << saved;
  EXPECT_TRUE(saved.ends_with("</methodCall>"));
}

// Each of the four escaped at every place of an eight-byte word and past it, next to a byte-by-byte escape.
TEST(XmlWriter, EscapesAtEveryOffsetOfALongText) {
  for (const char special : {'"', '&', '<', '>'}) {
    for (size_t at = 0; at < 20; ++at) {
      std::string text(19, 'x');
      text.insert(at, 1, special);
      text.back() = special;
      std::string expected;
      for (const char c : text) expected += IsXmlEscaped(c) ? std::string(XmlEntity(c)) : std::string(1, c);
      EXPECT_EQ(XmlEscaped(text), expected) << text;
    }
  }
}

TEST(XmlWriter, ADocumentClearedAndBuiltAgainWritesTheSameBytes) {
  XmlDocument document = XmlDocument::NewCall();
  const auto build = [](XmlDocument& call) {
    XmlElement& strukt = BeginCall(call, "kelto.checkDrivers");
    for (int i = 0; i < 2000; ++i) AddMember(strukt, "device" + std::to_string(i), std::string(i % 50, 'd'), false);
  };
  build(document);
  const std::string first = document.Save();
  document.Clear();
  EXPECT_EQ(document.DocumentElement(), nullptr);
  document.SetDocumentElement("methodCall");
  build(document);
  EXPECT_EQ(document.Save(), first);
}

TEST(UTF8Safe, KeepsBytesFrom0x20To0x7FInOrder) {
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string expected;
  for (int c = 0x20; c <= 0x7F; ++c) expected.push_back(static_cast<char>(c));
  EXPECT_EQ(UTF8Safe(all), expected);
}

}  // namespace
}  // namespace kelto
