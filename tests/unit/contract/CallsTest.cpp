// The calls as they go into the request body: golden bytes, one row per call.
#include "contract/Calls.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kelto::contract {
namespace {

// One line of the text form: its TABs and its text; lines are joined with CR LF.
struct TLine {
  int Tabs;
  std::string Text;
};

// Starts with the XML declaration and puts CR LF before each line, so no line break follows the
// last line.
std::string Join(const std::vector<TLine>& lines) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  for (const TLine& line : lines) text += "\r\n" + std::string(line.Tabs, '\t') + line.Text;
  return text;
}

// The envelope every call shares around the members of its struct.
std::string CallText(const std::string& method, const std::vector<TLine>& members) {
  // Tab depth grows by one per nesting level; struct sits at 4, so members start at 5.
  std::vector<TLine> lines = {{0, "<methodCall>"}, {1, "<methodName>" + method + "</methodName>"},
                              {1, "<params>"},     {2, "<param>"},
                              {3, "<value>"},      {4, "<struct>"}};
  lines.insert(lines.end(), members.begin(), members.end());
  lines.insert(lines.end(),
               {{4, "</struct>"}, {3, "</value>"}, {2, "</param>"}, {1, "</params>"}, {0, "</methodCall>"}});
  return Join(lines);
}

// Each member takes six lines, with its typed value at depth 7.
std::vector<TLine> Member(const std::string& name, const std::string& typed) {
  return {{5, "<member>"}, {6, "<name>" + name + "</name>"}, {6, "<value>"}, {7, typed}, {6, "</value>"},
          {5, "</member>"}};
}

std::vector<TLine> Members(std::initializer_list<std::vector<TLine>> members) {
  std::vector<TLine> lines;
  for (const auto& member : members) lines.insert(lines.end(), member.begin(), member.end());
  return lines;
}

// Builds only the start of a checkDrivers call, so Save shows the envelope and the caller's
// members before any hardware data is added.
XmlDocument CheckDriversSkeleton(const TCaller& caller) {
  XmlDocument call = XmlDocument::NewCall();
  BeginCheckDriversCall(call, caller);
  return call;
}

TEST(ContractCalls, EachCallIsWrittenByteForByte) {
  // An empty session id is written as nil, and a non-empty one is escaped, so "a&b" becomes
  // "a&amp;b".
  const TCaller anonymous{"", "{SYS}"};
  const TCaller inSession{"a&b", "{SYS}"};
  struct TCase {
    const char* Name;
    std::function<XmlDocument()> Encode;
    std::string Expected;
  };
  const TCase cases[] = {
      {"version check, no version resource",
       [&] {
         // 0xFFFFFFFF comes out as -1, its signed 32-bit reading, inside the i4 element.
         return EncodeCheckCompatibilityCall({anonymous, 65549, 0xFFFFFFFF});
       },
       CallText("kelto.checkCompatibility",
                Members({Member("sessionId", "<nil/>"), Member("systemId", "<string>{SYS}</string>"),
                         Member("protocolVersion", "<i4>65549</i4>"), Member("softwareVersion", "<i4>-1</i4>")}))},
      {"version check, version 1.0",
       [&] {
         return EncodeCheckCompatibilityCall({anonymous, 65549, 65536});
       },
       CallText("kelto.checkCompatibility",
                Members({Member("sessionId", "<nil/>"), Member("systemId", "<string>{SYS}</string>"),
                         Member("protocolVersion", "<i4>65549</i4>"), Member("softwareVersion", "<i4>65536</i4>")}))},
      {"self-update", [&] { return EncodeUpdateSoftwareCall(anonymous); },
       CallText("kelto.updateSoftware",
                Members({Member("sessionId", "<nil/>"), Member("systemId", "<string>{SYS}</string>")}))},
      {"selection wait", [&] { return EncodeUpdateDriversCall(inSession); },
       CallText("kelto.updateDrivers", Members({Member("sessionId", "<string>a&amp;b</string>"),
                                                Member("systemId", "<string>{SYS}</string>")}))},
      {"hardware report's start",
       [&] {
         // Both ids are empty, so both members are written as nil.
         return CheckDriversSkeleton({"", ""});
       },
       CallText("kelto.checkDrivers", Members({Member("sessionId", "<nil/>"), Member("systemId", "<nil/>")}))},
  };
  // Save must reproduce the expected text exactly, tabs and line ends included.
  for (const TCase& c : cases) EXPECT_EQ(c.Encode().Save(), c.Expected) << c.Name;
}

TEST(ContractCalls, TheHardwareReportGoesOnInTheCallersStruct) {
  XmlDocument call = XmlDocument::NewCall();
  // BeginCheckDriversCall returns the struct, so the appended element follows the caller's two
  // members.
  BeginCheckDriversCall(call, {"", "{SYS}"}).AppendElement("member");
  const XmlElement& members =
      call.DocumentElement()->RequiredChild("params").RequiredChild("param").RequiredChild("value").RequiredChild(
          "struct");
  // The two caller members plus the appended one make three children.
  ASSERT_EQ(members.Children().size(), 3u);
  EXPECT_EQ(members.Children()[2]->Name(), "member");
}

}  // namespace
}  // namespace kelto::contract
