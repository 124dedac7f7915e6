#include "diagnostics/TracingPorts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "fakes/FakeMainFormParts.h"
#include "fakes/FakeShellHost.h"
#include "fakes/FakeTrayView.h"

namespace kelto {
namespace {

using ::testing::ElementsAre;

class TracingPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "kelto-trace-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // The lines written so far without their two clock columns.
  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) {
      const auto first = line.find('\t');
      events.push_back(line.substr(line.find('\t', first + 1) + 1));
    }
    return events;
  }

  std::string path_;
};

TEST_F(TracingPorts, WritesWhatTheUserSeesAndForwardsEveryCall) {
  double cpu = 12.0;
  TDiagnosticTrace trace(path_, [&cpu] { return cpu; });
  fakes::FakeTrayView tray;
  fakes::FakeShell shell;
  shell.Answer = TDialogResult::Ok;  // an answer the trace must carry as it is
  TTracingTray tracingTray(tray, trace);
  TTracingShell tracingShell(shell, trace);

  tracingTray.ShowBalloon("Information", "Checking for\tdrivers...\r\n", TBalloonIcon::Information, 2000);
  tracingTray.SetHint("Double click the icon to update drivers");
  tracingShell.Open("http://127.0.0.1:1/driversearch/id/S");
  EXPECT_EQ(
      tracingShell.MessageBox("Drivers are installed. Do you want to reboot?", "Confirmation", TDialogButtons::YesNo,
                              TDialogIcon::Question, TDialogDefault::Second, TDialogModality::System),
      TDialogResult::Ok);

  EXPECT_THAT(Events(),
              ElementsAre("balloon\tInformation|Checking for drivers...  |2000",
                          "hint\tDouble click the icon to update drivers", "open\thttp://127.0.0.1:1/driversearch/id/S",
                          "ask-begin\tConfirmation|Drivers are installed. Do you want to reboot?",
                          "ask\tConfirmation|Drivers are installed. Do you want to reboot?|Ok"));
  ASSERT_EQ(tray.Balloons.size(), 1u);
  EXPECT_EQ(tray.Balloons[0].Text, "Checking for\tdrivers...\r\n");  // the agent's text reaches the tray as it is
  EXPECT_EQ(tray.CurrentHint, "Double click the icon to update drivers");
  EXPECT_THAT(shell.Opened, ElementsAre("http://127.0.0.1:1/driversearch/id/S"));

  std::ifstream in(path_);
  std::string line;
  std::getline(in, line);
  // Milliseconds since the trace began, then the CPU clock's reading.
  const auto wallEnd = line.find('\t');
  ASSERT_NE(wallEnd, std::string::npos);
  EXPECT_EQ(line.substr(0, wallEnd).find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(line.substr(wallEnd, 12), "\t12\tballoon\t");
}

TEST_F(TracingPorts, TransfersCarryTheirSizesAndToolRunsTheirOutcome) {
  struct SizedTransport : fakes::FakeTransport {
    void Post(const std::string&, TStream&, TStream& response) override { response.Write("reply", 5); }
    void Get(const std::string& address, TStream& destination, std::int64_t) override {
      destination.Write("PK\3\4", 4);
      failure = address == "ftp://h/cut.zip" ? "file larger than 4 bytes" : "";
    }
    std::string LastFailure() const override { return failure; }
    std::string failure;
  } transport;
  struct Runner : IProcessRunner {
    TRunResult RunHidden(const std::string&, const std::string&, const std::string&, std::uint32_t,
                         const std::string&) override {
      return {TRunOutcome::Killed, 255, ""};
    }
  } runner;
  TDiagnosticTrace trace(path_, {});
  TTracingTransport tracingTransport(transport, trace);
  TTracingProcessRunner tracingRunner(runner, trace);

  TMemoryStream request, response, file;
  request.Write("0123456789", 10);
  tracingTransport.Post("http://h/xmlsearch/checkdrivers", request, response);
  tracingTransport.Get("ftp://h/p.zip", file, 4);
  tracingTransport.Get("ftp://h/cut.zip", file, 4);
  EXPECT_EQ(tracingRunner.RunHidden("C:\\T\\devcon.exe", "update \"a.inf\" \"ID\"", "C:\\P\\", 300000, "").Outcome,
            TRunOutcome::Killed);

  EXPECT_THAT(Events(),
              ElementsAre("post-begin\thttp://h/xmlsearch/checkdrivers", "post\thttp://h/xmlsearch/checkdrivers\t10\t5",
                          "get-begin\tftp://h/p.zip", "get\tftp://h/p.zip\t4", "get-begin\tftp://h/cut.zip",
                          "get\tftp://h/cut.zip\t8", "transfer-failed\tftp://h/cut.zip\tfile larger than 4 bytes",
                          "run-begin\tC:\\T\\devcon.exe update \"a.inf\" \"ID\"",
                          "run\tC:\\T\\devcon.exe update \"a.inf\" \"ID\"\tkilled\t255\t"));
}

TEST_F(TracingPorts, UpdateRunsAndTheInventoryAreBracketed) {
  // What the run does to the busy flag and whether it raises, and the trace lines that follow from it.
  struct Case {
    bool BusyBefore;
    bool BusyAfter;
    bool Raises;
    std::vector<std::string> Expected;
  };
  const Case cases[] = {
      {false, false, false, {"update\tbegin", "update\tend busy=0"}},
      {false, true, false, {"update\tbegin", "update\tend busy=1"}},
      {false, false, true, {"update\tbegin", "update\tend busy=0 error"}},
      {true, true, false, {"update\tagain"}},  // a second command while one runs ends at once, unbracketed
      {true, true, true, {"update\tagain"}},
  };
  for (const Case& c : cases) {
    std::remove(path_.c_str());
    TDiagnosticTrace trace(path_, {});
    TAgentState state;
    state.FBusy = c.BusyBefore;
    std::vector<std::string> calls;
    fakes::FakeMainFormParts parts(calls);
    parts.OnCheckDrivers = [&] {
      state.FBusy = c.BusyAfter;
      if (c.Raises) throw std::runtime_error("Invalid response from server");
    };
    TTracingUpdateCommand update(parts, state, trace);
    if (c.Raises)
      EXPECT_THROW(update.CheckDriversButtonClick(), std::runtime_error);
    else
      update.CheckDriversButtonClick();
    EXPECT_EQ(Events(), c.Expected) << c.BusyBefore << c.BusyAfter << c.Raises;
  }

  std::remove(path_.c_str());
  TDiagnosticTrace trace(path_, {});
  std::vector<std::string> calls;
  fakes::FakeMainFormParts parts(calls);
  TTracingDeviceInventory inventory(parts, trace);
  inventory.LoadSetupApi();
  inventory.FillDeviceList();
  inventory.ReleaseDeviceList();
  EXPECT_THAT(calls, ElementsAre("LoadSetupApi", "FillDeviceList", "ReleaseDeviceList"));
  EXPECT_THAT(Events(), ElementsAre("stage\tinventory begin", "stage\tinventory end"));
}

TEST_F(TracingPorts, AnEmptyPathWritesNothing) {
  TDiagnosticTrace trace("", {});
  EXPECT_FALSE(trace.Enabled());
  trace.Write("balloon", "x");
  EXPECT_TRUE(Events().empty());
}

}  // namespace
}  // namespace kelto
