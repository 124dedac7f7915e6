#include "workflow/DriverSearchSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/FakeWorkflowPorts.h"
#include "ports/KeltoException.h"
#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

using namespace fakes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string Reply(const std::string& members) {
  return "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>" + members +
         "</struct></value></param></params></methodResponse>";
}

std::string StringMember(const std::string& name, const std::string& text) {
  return "<member><name>" + name + "</name><value><string>" + text + "</string></value></member>";
}

std::string Package(const std::string& members) {
  return "<value><struct>" + members + "</struct></value>";
}

std::string Files(const std::string& packages) {
  return "<member><name>files</name><value><array><data>" + packages + "</data></array></value></member>";
}

std::string Inf(const std::vector<std::string>& paths) {
  std::string values;
  for (const auto& path : paths) values += "<value><string>" + path + "</string></value>";
  return "<member><name>inf</name><value><array><data>" + values + "</data></array></value></member>";
}

std::string Size(const std::string& number, const std::string& type = "i4") {
  return "<member><name>size</name><value><" + type + ">" + number + "</" + type + "></value></member>";
}

class DriverSearchSessionTest : public ::testing::Test {
 protected:
  DriverSearchSessionTest() {
    state.FServiceUrl = "http://service.test";
    state.FSystemId = "{SYS}";
    state.FRequestDocument = std::make_shared<XmlDocument>(XmlDocument::NewCall());
    AddSystemId(BeginCall(*state.FRequestDocument, "kelto.checkDrivers"), state.FSystemId);
    service.Replies.push_back(Reply(StringMember("sessionId", "S1")));
  }

  void Run() { session.CheckDrivers(); }

  TAgentState state;
  FakeService service;
  FakeShell shell;
  FakeStatus status;
  FakeWindow window;
  FakeDownload download;
  TDriverSearchSession session{state, service, shell, status, window, download};
};

TEST_F(DriverSearchSessionTest, SendsInventoryOpensPageAndHandsTheSelectionOn) {
  service.Replies.push_back(
      Reply(Files(Package(StringMember("url", "http://files.test/a.zip") + Size("100") +
                          StringMember("matchingDeviceId", "PCI\\VEN_1") + Inf({"a\\x.inf", "b.inf"})) +
                  // members in another order, unknown ones skipped, a later duplicate wins
                  Package(Size("200") + StringMember("other", "?") + StringMember("url", "ftp://first") +
                          StringMember("url", "ftp://files.test/b.cab")) +
                  Package(Inf({"c.inf"}) + StringMember("url", "http://files.test/c") + Size("300")))));
  Run();

  ASSERT_EQ(service.Posts.size(), 2u);
  EXPECT_EQ(service.Posts[0].Address, "http://service.test/xmlsearch/checkdrivers");
  EXPECT_EQ(service.Posts[0].Call, state.FRequestDocument->Save());
  EXPECT_EQ(service.Posts[1].Address, "http://service.test/xmlsearch/updatedrivers");
  XmlDocument update = XmlDocument::NewCall();
  XmlElement& Struct = BeginCall(update, "kelto.updateDrivers");
  AddSessionId(Struct, "S1");
  AddSystemId(Struct, "{SYS}");
  EXPECT_EQ(service.Posts[1].Call, update.Save());

  EXPECT_EQ(state.FSessionId, "S1");
  EXPECT_THAT(shell.Opened, ElementsAre("http://service.test/driversearch/id/S1"));
  EXPECT_THAT(status.Messages, ElementsAre("Checking for drivers...|2000|2",
                                           "Waiting for selection of drivers...|5000|2", "Updating drivers...|2000|2"));
  EXPECT_EQ(window.Activations, 1);
  EXPECT_EQ(state.FTotalSize, 600);

  ASSERT_EQ(download.Received.size(), 1u);
  const TPackageList& list = download.Received[0];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Url, "http://files.test/a.zip");
  EXPECT_EQ(list[0].Size, 100);
  EXPECT_EQ(list[0].MatchingDeviceId, "PCI\\VEN_1");
  EXPECT_THAT(list[0].InfFiles, ElementsAre("a\\x.inf", "b.inf"));
  EXPECT_EQ(list[1].Url, "ftp://files.test/b.cab");
  EXPECT_TRUE(list[1].InfFiles.empty());
  EXPECT_EQ(list[1].MatchingDeviceId, "");
  EXPECT_THAT(list[2].InfFiles, ElementsAre("c.inf"));
  EXPECT_EQ(list[2].Size, 300);
  for (const TPackage& package : list) EXPECT_EQ(package.FileExt, "");
}

TEST_F(DriverSearchSessionTest, EndsOfTheSelectionStage) {
  struct TCase {
    const char* Name;
    std::string UpdateReply;
    std::vector<std::string> LastMessages;
  } cases[] = {
      {"empty files", Reply(Files("")), {"Updating drivers...|2000|2", "No drivers selected.|2000|2"}},
      {"empty body", "", {"Updating drivers...|2000|2", "Timeout expired.|2000|2"}},
      {"no files member",
       Reply(StringMember("other", "x")),
       {"Waiting for selection of drivers...|5000|2", "Updating drivers...|2000|2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TAgentState s = state;
    FakeService svc;
    svc.Replies = {Reply(StringMember("sessionId", "S1")), c.UpdateReply};
    FakeStatus st;
    FakeDownload dl;
    TDriverSearchSession(s, svc, shell, st, window, dl).CheckDrivers();
    EXPECT_TRUE(dl.Received.empty());
    ASSERT_GE(st.Messages.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(st.Messages.end() - 2, st.Messages.end()), c.LastMessages);
  }
}

TEST_F(DriverSearchSessionTest, PackageWithoutInfOrSizeKeepsEmptyValues) {
  service.Replies.push_back(Reply(Files(Package(StringMember("url", "u1")) + Package(Size("7")))));
  Run();
  ASSERT_EQ(download.Received.size(), 1u);
  EXPECT_EQ(download.Received[0][0].Size, 0);
  EXPECT_TRUE(download.Received[0][0].InfFiles.empty());
  EXPECT_EQ(download.Received[0][1].Url, "");
  EXPECT_EQ(state.FTotalSize, 7);
}

TEST_F(DriverSearchSessionTest, OnlyTheFirstSessionIdAndFilesCount) {
  service.Replies.front() = Reply(StringMember("sessionId", "first") + StringMember("sessionId", "second"));
  service.Replies.push_back(Reply(Files(Package(StringMember("url", "one"))) +
                                  Files(Package(StringMember("url", "a")) + Package(StringMember("url", "b")))));
  Run();
  EXPECT_EQ(state.FSessionId, "first");
  ASSERT_EQ(download.Received.size(), 1u);
  ASSERT_EQ(download.Received[0].size(), 1u);
  EXPECT_EQ(download.Received[0][0].Url, "one");
}

TEST_F(DriverSearchSessionTest, MissingSessionIdOpensThePageWithoutOne) {
  service.Replies.front() = Reply(StringMember("other", "x"));
  service.Replies.push_back("");
  Run();
  EXPECT_EQ(state.FSessionId, "");
  EXPECT_THAT(shell.Opened, ElementsAre("http://service.test/driversearch/id/"));
  XmlDocument update = XmlDocument::NewCall();
  XmlElement& Struct = BeginCall(update, "kelto.updateDrivers");
  AddSessionId(Struct, "");
  AddSystemId(Struct, "{SYS}");
  EXPECT_EQ(service.Posts[1].Call, update.Save());
}

TEST_F(DriverSearchSessionTest, ErrorsLeaveAsExceptions) {
  struct TCase {
    const char* Name;
    std::string CheckReply;
    std::string UpdateReply;
    std::string Message;
  } cases[] = {
      {"size as int", Reply(StringMember("sessionId", "S")), Reply(Files(Package(Size("5", "int")))), "i4"},
      {"size not a number", Reply(StringMember("sessionId", "S")), Reply(Files(Package(Size("5x")))), "5x"},
      {"package without struct", Reply(StringMember("sessionId", "S")), Reply(Files("<value><string/></value>")),
       "struct"},
      {"files without array", Reply(StringMember("sessionId", "S")),
       Reply("<member><name>files</name><value><string/></value></member>"), "array"},
      {"sessionId without string", Reply("<member><name>sessionId</name><value><int>1</int></value></member>"), "",
       "string"},
      {"no params", "<methodResponse/>", "", "params"},
      {"malformed check reply", "<methodResponse><params>", "", kInvalidResponse},
      {"malformed update reply", Reply(StringMember("sessionId", "S")), "<methodResponse", kInvalidResponse},
      {"empty check reply", "", "", kErrorParsingResponse},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TAgentState s = state;
    FakeService svc;
    svc.Replies = {c.CheckReply, c.UpdateReply};
    FakeDownload dl;
    try {
      TDriverSearchSession(s, svc, shell, status, window, dl).CheckDrivers();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.Message));
    }
    EXPECT_TRUE(dl.Received.empty());
  }
}

TEST_F(DriverSearchSessionTest, FaultReplyRaisesTheServiceError) {
  service.Replies.front() =
      "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>4</int></value></member>"
      "<member><name>faultString</name><value><string>Too many</string></value></member></struct></value></fault>"
      "</methodResponse>";
  EXPECT_THROW(Run(), EKeltoException);
  EXPECT_TRUE(shell.Opened.empty());
}

TEST_F(DriverSearchSessionTest, ExitEndsTheRunSilently) {
  // Exit before the run, during the inventory call, and while the service holds the selection call.
  for (size_t exitAt : {0u, 1u, 2u}) {
    SCOPED_TRACE(exitAt);
    TAgentState s = state;
    s.FTerminating = exitAt == 0;
    FakeService svc;
    svc.Replies = {Reply(StringMember("sessionId", "S1")), Reply(Files(Package(StringMember("url", "u"))))};
    svc.DuringTransfer = [&](const std::string&) {
      if (svc.Posts.size() == exitAt) s.FTerminating = true;
    };
    FakeShell sh;
    FakeStatus st;
    FakeDownload dl;
    TDriverSearchSession(s, svc, sh, st, window, dl).CheckDrivers();
    EXPECT_EQ(svc.Posts.size(), exitAt);
    EXPECT_TRUE(dl.Received.empty());
    EXPECT_EQ(sh.Opened.size(), exitAt == 2 ? 1u : 0u);
    for (const std::string& message : st.Messages) EXPECT_THAT(message, ::testing::Not(HasSubstr("Updating")));
  }
}

TEST_F(DriverSearchSessionTest, KeepsASessionIdAlreadySet) {
  state.FSessionId = "given";
  service.Replies.push_back("");
  Run();
  EXPECT_EQ(state.FSessionId, "given");
  EXPECT_THAT(shell.Opened, ElementsAre("http://service.test/driversearch/id/given"));
}

}  // namespace
}  // namespace kelto
