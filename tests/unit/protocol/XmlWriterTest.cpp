#include <gtest/gtest.h>

#include "protocol/XmlRpc.h"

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

}  // namespace
}  // namespace kelto
