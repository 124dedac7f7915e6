// Python's xmlrpc.client as an independent peer: it parses the calls our writer makes, and writes replies and
// faults that our reader and CheckResponse read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ports/KeltoException.h"
#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

// Wraps the argument in single quotes and turns each embedded quote into '\'' (close the quote,
// add an escaped quote, reopen it). The shell then hands the argument over unchanged: it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the peer script with the arguments and returns what it writes; a failing run fails the test.
std::string RunPeer(const std::vector<std::string>& args) {
  // The script path and each argument are quoted separately. Texts with spaces, quotes, '<' or
  // '&', such as the fault texts below, therefore reach the script as single arguments.
  std::string command = "/usr/bin/python3 " + ShellQuote(KELTO_XMLRPC_PEER);
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  // Only the peer's standard output is read back; its standard error goes wherever the test's own
  // goes.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start " + command);
  std::string output;
  std::array<char, 4096> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  const int status = pclose(pipe);
  // EXPECT rather than ASSERT: a failed run is reported with the command and the output, and that
  // output is still returned to the caller.
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

// What Python's loads makes of a call we saved, as ascii() of (params, methodName).
std::string PythonLoads(const XmlDocument& call) {
  // mkstemp replaces the trailing XXXXXX in place, so the template must be a writable array and
  // not a string literal.
  char path[] = "/tmp/kelto-xmlrpc-call-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // Only the unique name is needed. The temporary ofstream on the next line writes and closes the
  // file at the end of its statement, before the peer reads it.
  close(fd);
  std::ofstream(path, std::ios::binary) << call.Save();
  std::string parsed = RunPeer({"loads", path});
  std::filesystem::remove(path);
  // Drops the single newline the peer prints after its result, so the comparison is exact.
  if (!parsed.empty() && parsed.back() == '\n') parsed.pop_back();
  return parsed;
}

// The empty session id comes back as None, so AddSessionId writes no string for it. The one struct
// makes a one-element params tuple.
TEST(PythonPeer, ParsesTheUpdateSoftwareCall) {
  XmlDocument call = XmlDocument::NewCall();
  XmlElement& strukt = BeginCall(call, "kelto.updateSoftware");
  AddSessionId(strukt, "");
  AddSystemId(strukt, "0123456789abcdef");
  EXPECT_EQ(PythonLoads(call), "(({'sessionId': None, 'systemId': '0123456789abcdef'},), 'kelto.updateSoftware')");
}

TEST(PythonPeer, ParsesACallWithoutMembers) {
  XmlDocument call = XmlDocument::NewCall();
  BeginCall(call, "kelto.checkCompatibility");
  // BeginCall alone already gives the call its one struct parameter, empty here.
  EXPECT_EQ(PythonLoads(call), "(({},), 'kelto.checkCompatibility')");
}

TEST(PythonPeer, ParsesEveryKindOfMemberToTheSameValues) {
  XmlDocument call = XmlDocument::NewCall();
  XmlElement& strukt = BeginCall(call, "kelto.checkDrivers");
  // The byte 0xFC arrives as the character U+00FC. The markup characters and both quotes come back
  // unchanged, so the writer escapes what XML needs.
  AddMember(strukt, "name", "M\xFCller <&> \"q\" 'a'", false);
  AddMember(strukt, "date", FormatXMLRPCDate("6-21-2006"), true);
  // An empty AddMember value reads as None, while the empty AddParam value two lines down reads as
  // ''.
  AddMember(strukt, "missing", "", false);
  // The expected 'Mller' shows that AddParam drops the 0xFC byte and the trailing CR LF, which
  // AddMember keeps.
  AddParam(strukt, "safe", "M\xFCller\r\n", false);
  AddParam(strukt, "empty", "", false);
  // The length 3 is needed because the text starts with a NUL, where the char* constructor would
  // stop. With the flag set, the bytes come back as Python bytes.
  AddParam(strukt, "raw", std::string("\x00\xFC\x7F", 3), true);
  AddIntegerMember(strukt, "negative", -65549);
  // The value lies beyond the 32-bit range and still comes back unchanged.
  AddIntegerMember(strukt, "memory", 17179869184);
  XmlElement& data = AddTypedMember(strukt, "hardware", "array").AppendElement("data");
  AddMember(data.AppendElement("value").AppendElement("struct"), "id", "PCI\\VEN_8086", false);
  // A second array entry with an empty struct, which reads back as {}.
  data.AppendElement("value").AppendElement("struct");

  EXPECT_EQ(PythonLoads(call),
            "(({'name': 'M\\xfcller <&> \"q\" \\'a\\'', 'date': datetime.datetime(2006, 6, 21, 0, 0), "
            "'missing': None, 'safe': 'Mller', 'empty': '', 'raw': b'\\x00\\xfc\\x7f', 'negative': -65549, "
            "'memory': 17179869184, 'hardware': [{'id': 'PCI\\\\VEN_8086'}, {}]},), 'kelto.checkDrivers')");
}

// The line break inside a text and the closing tag's indentation reach the peer as part of the text; XML parsers
// turn each CR LF into LF.
TEST(PythonPeer, SeesMultiLineTextsWithTheClosingIndentation) {
  XmlDocument call = XmlDocument::NewCall();
  XmlElement& strukt = BeginCall(call, "m");
  AddMember(strukt, "inside", "Line1\r\nLine2", false);
  AddMember(strukt, "end", "Desc\r\n", false);
  // Each CR LF arrives as LF, and the closing tag's indentation of seven tabs follows the text.
  // "Desc\r\n" gives a single newline before the tabs, not two.
  EXPECT_EQ(PythonLoads(call),
            "(({'inside': 'Line1\\nLine2\\n\\t\\t\\t\\t\\t\\t\\t', 'end': 'Desc\\n\\t\\t\\t\\t\\t\\t\\t'},), 'm')");
}

TEST(PythonPeer, RepliesAreReadByteForByte) {
  const XmlDocument reply = XmlDocument::Load(
      RunPeer({"response",
               "{'sessionId': 'a1b2', 'note': 'M\\u00fcller <&> \"q\" \\'a\\' \\r\\n end ', 'size': -7, "
               "'files': [{'url': 'http://127.0.0.1/p.zip'}], 'none': None}"}));
  EXPECT_EQ(reply.DocumentElement()->Name(), "methodResponse");
  EXPECT_NO_THROW(CheckResponse(reply, false));

  const auto members = ReplyStruct(reply).Members();
  ASSERT_EQ(members.size(), 5u);
  // Checks that each member has a non-empty name, then returns the text of the requested type
  // element. RequiredChild throws EXmlError when that element is absent.
  auto value = [&](size_t i, const char* type) -> std::string {
    EXPECT_EQ(members[i]->RequiredChild("name").Text().empty(), false);
    return std::string(members[i]->RequiredChild("value").RequiredChild(type).Text());
  };
  EXPECT_EQ(members[0]->RequiredChild("name").Text(), "sessionId");
  EXPECT_EQ(value(0, "string"), "a1b2");
  EXPECT_EQ(value(1, "string"), "M\xC3\xBCller <&> \"q\" 'a' \r\n end ");
  // Python writes integers as int, which the agent's i4 lookups refuse.
  EXPECT_EQ(value(2, "int"), "-7");
  EXPECT_THROW(value(2, "i4"), EXmlError);
  const XmlElement& data = members[3]->RequiredChild("value").RequiredChild("array").RequiredChild("data");
  ASSERT_EQ(data.Children().size(), 1u);
  EXPECT_EQ(
      data.Children()[0]->RequiredChild("struct").Members()[0]->RequiredChild("value").RequiredChild("string").Text(),
      "http://127.0.0.1/p.zip");
  // Python's None arrives as a nil element, which FindChild reports by returning a non-null
  // pointer.
  EXPECT_NE(members[4]->RequiredChild("value").FindChild("nil"), nullptr);
}

// Each fault becomes "Error <code> - <text>". An empty text still keeps the space after the dash.
TEST(PythonPeer, FaultsBecomeTheServicesError) {
  struct Case {
    std::string code, text, message;
  };
  for (const Case& c :
       {Case{"4", "Too many parameters", "Error 4 - Too many parameters"},
        Case{"-32700", "parse error: <tag> & \"quote\"", "Error -32700 - parse error: <tag> & \"quote\""},
        Case{"0", "", "Error 0 - "}}) {
    const XmlDocument reply = XmlDocument::Load(RunPeer({"fault", c.code, c.text}));
    // A fault is raised whether or not an empty reply is allowed.
    for (bool allowEmpty : {false, true}) {
      try {
        CheckResponse(reply, allowEmpty);
        // ADD_FAILURE rather than an assertion, so the remaining cases still run.
        ADD_FAILURE() << c.message << ": no error";
      } catch (const EKeltoException& e) {
        EXPECT_EQ(e.what(), c.message);
      }
    }
  }
}

}  // namespace
}  // namespace kelto
