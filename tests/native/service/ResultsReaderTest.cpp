// kelto.reportResults read as the agent writes it: empty texts as <string/> or <nil/>, booleans as 0 and 1.
#include "rpc/Faults.h"
#include "rpc/ResultsReader.h"

#include <gtest/gtest.h>

using namespace kelto::service;

namespace {

// providerName is sent as <nil/>, and the reader turns it into an empty text.
std::string driver(const std::string& name, const std::string& inf) {
  return "<member><name>" + name + "</name><value><struct><member><name>infPath</name><value><string>" + inf +
         "</string></value></member><member><name>driverVersion</name><value><string>1.0</string></value></member>"
         "<member><name>driverDate</name><value><string>1-1-2020</string></value></member>"
         "<member><name>providerName</name><value><nil/></value></member></struct></value></member>";
}

// windowsError is inserted as raw text inside <i4>, so out-of-range numbers can be tried.
// restartNeeded is 1 only for "restart-needed". reason uses <string/> and device uses <nil/>, the
// two ways the agent writes an empty text.
std::string result(const std::string& outcome, const std::string& windowsError) {
  return "<value><struct><member><name>packageUrl</name><value><string>http://files.test/p.zip</string></value>"
         "</member><member><name>packageSha256</name><value><string>0a1b</string></value></member>"
         "<member><name>hardwareId</name><value><string>PCI\\VEN_1</string></value></member>"
         "<member><name>infPath</name><value><string>a.inf</string></value></member>"
         "<member><name>outcome</name><value><string>" +
         outcome + "</string></value></member><member><name>windowsError</name><value><i4>" + windowsError +
         "</i4></value></member><member><name>restartNeeded</name><value><boolean>" +
         (outcome == "restart-needed" ? "1" : "0") +
         "</boolean></value></member><member><name>reason</name><value><string/></value></member>"
         "<member><name>device</name><value><nil/></value></member>" +
         driver("driverBefore", "oem3.inf") + driver("driverAfter", "a.inf") + "</struct></value>";
}

// The call as the agent's encoder writes it.
std::string agentCall(const std::string& results, const std::string& operation = "install") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodCall><methodName>kelto.reportResults</methodName><params>"
         "<param><value><struct><member><name>sessionId</name><value><string>S9</string></value></member>"
         "<member><name>systemId</name><value><string>SYS1</string></value></member>"
         "<member><name>operation</name><value><string>" +
         operation +
         "</string></value></member>"
         "<member><name>restorePoint</name><value><struct>"
         "<member><name>created</name><value><boolean>0</boolean></value></member>"
         "<member><name>reason</name><value><string>System Restore is off</string></value></member></struct></value>"
         "</member><member><name>results</name><value><array><data>" +
         results + "</data></array></value></member></struct></value></param></params></methodCall>";
}

// Parses the whole call, then reads its first parameter as the report.
StoredResultsReport read(const std::string& results, const std::string& operation = "install") {
  return readResultsReport(parseXmlRpcCall(agentCall(results, operation)).params.at(0));
}

// "restart-needed" counts as Installed, "failed" as Failed, and "skipped" as NotCounted.
// -536870397 and 3758096899 are the same 32 bits, since 3758096899 = 2^32 − 536870397. The first
// is kept in signed form and the second in unsigned form, and both are accepted.
TEST(ResultsReader, ReadsTheAgentsCallWithEachResultsKind) {
  const StoredResultsReport report =
      read(result("restart-needed", "0") + result("failed", "-536870397") + result("skipped", "3758096899"));
  EXPECT_EQ(report.sessionId, "S9");
  EXPECT_EQ(report.systemId, "SYS1");
  EXPECT_FALSE(report.restorePointCreated);
  EXPECT_EQ(report.restorePointReason, "System Restore is off");
  ASSERT_EQ(report.results.size(), 3u);
  const StoredInstallResult& first = report.results[0];
  EXPECT_EQ(first.packageUrl, "http://files.test/p.zip");
  EXPECT_EQ(first.packageSha256, "0a1b");
  EXPECT_EQ(first.hardwareId, "PCI\\VEN_1");
  EXPECT_EQ(first.infPath, "a.inf");
  EXPECT_TRUE(first.restartNeeded);
  EXPECT_EQ(first.device, "");
  EXPECT_EQ(first.before.infPath, "oem3.inf");
  EXPECT_EQ(first.after.infPath, "a.inf");
  EXPECT_EQ(first.after.driverDate, "1-1-2020");
  EXPECT_EQ(first.after.providerName, "");
  EXPECT_EQ(first.kind, ResultKind::Installed);
  EXPECT_EQ(report.results[1].windowsError, -536870397);
  EXPECT_EQ(report.results[1].kind, ResultKind::Failed);
  EXPECT_EQ(report.results[2].windowsError, 3758096899);
  EXPECT_EQ(report.results[2].kind, ResultKind::NotCounted);
  EXPECT_TRUE(read("").results.empty());
  EXPECT_FALSE(report.rollback);

  // Under the rollback operation, every result becomes RolledBack whatever its own outcome says.
  const StoredResultsReport undo = read(result("installed", "0") + result("failed", "5"), "rollback");
  EXPECT_TRUE(undo.rollback);
  EXPECT_EQ(undo.results.at(0).kind, ResultKind::RolledBack);
  EXPECT_EQ(undo.results.at(1).kind, ResultKind::RolledBack);
}

// A fault of 0 means the case must be accepted. 4294967296 is 2^32, the first value past the
// unsigned 32-bit range. The outcome text doubles as the long text: kMaxResultText characters pass
// and one more is refused as too large.
TEST(ResultsReader, RefusesWhatIsNotAResultsReport) {
  const struct {
    const char* name;
    std::string results;
    int fault;
    std::string operation = "install";
  } cases[] = {
      {"a result not a struct", "<value><string>x</string></value>", kFaultBadParams},
      {"no outcome", result("", "0"), kFaultBadParams},
      {"windowsError beyond 32 bits", result("failed", "4294967296"), kFaultBadParams},
      {"a text too long", result(std::string(kMaxResultText + 1, 'x'), "0"), kFaultTooLarge},
      {"a text at the cap", result(std::string(kMaxResultText, 'x'), "0"), 0},
      {"an unknown operation", result("installed", "0"), kFaultBadParams, "reinstall"},
      {"no operation", result("installed", "0"), kFaultBadParams, ""},
  };
  for (const auto& c : cases) {
    try {
      read(c.results, c.operation);
      // Reaching this line means read did not throw, which is right only for a case expecting no
      // fault.
      EXPECT_EQ(c.fault, 0) << c.name;
    } catch (const XmlRpcError& e) {
      EXPECT_EQ(e.code, c.fault) << c.name << ": " << e.message;
    }
  }
}

}  // namespace
