#include "workflow/DriverRollback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestVerifier.h"
#include "fakes/FakeRegistry.h"
#include "fakes/FakeWorkflowPorts.h"
#include "support/TestFolder.h"

namespace kelto {
namespace {

using namespace fakes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Two devices of the last update: the network card had oem3.inf 1.0, the USB controller oem4.inf without a version.
class DriverRollbackTest : public ::testing::Test {
 protected:
  DriverRollbackTest() {
    state.FServiceUrl = "http://service.test";
    record.Save({{"PCI\\VEN_1", "Kelto Network", "net.inf", {"oem3.inf", "1.0", "", ""}, {"net.inf", "1.0", "", ""}},
                 {"PCI\\VEN_3", "Kelto USB", "usb.inf", {"oem4.inf", "", "", ""}, {"usb.inf", "", "", ""}}});
    drivers.Devices["PCI\\VEN_1"] = {{"Kelto Network", {"net.inf", "1.0", "", ""}}};
    drivers.Devices["PCI\\VEN_3"] = {{"Kelto USB", {"usb.inf", "", "", ""}}};
    // devcon rolls a device back to the INF it is given, as Wine's installer records it.
    runner.Outcome = [this](const FakeRunner::TRun& run) {
      const size_t inf = run.Parameters.rfind(" \"");
      const std::string id = run.Parameters.substr(10, run.Parameters.find('"', 10) - 10);
      for (TDeviceDriver& device : drivers.Devices[id])
        device.Driver.InfPath = run.Parameters.substr(inf + 2, run.Parameters.size() - inf - 3);
      return TRunResult{TRunOutcome::Ended, exitCode, ""};
    };
  }

  std::string LastReport() { return service.Posts.empty() ? "" : service.Posts.back().Call; }

  const test::TTestFolder testFolder{"kelto rollback "};
  const TAgentFolders described = WorkingFoldersUnder(testFolder.Path());
  TAgentState state;
  FakeRegistry registry;
  TUpdateRecord record{registry};
  FakeShell shell;
  FakeStatus status;
  FakeRunner runner;
  FakeRebooter rebooter;
  FakeDeviceDrivers drivers;
  FakeRestorePoint restorePoint;
  FakeService service;
  FakeRunLog log;
  FakeTools tools;
  TestFileHolder files;
  FakeFolderSecurity security;
  TWorkingFolders folders{security, described};
  TCarriedTools carried{tools, files, "DEVCON64"};
  TDriverRollback rollback{
      state, folders, carried, {shell, status, runner, rebooter, drivers, restorePoint, service, log, registry}};
  std::uint32_t exitCode = 0;
};

TEST_F(DriverRollbackTest, RollsEachDeviceBackReadsItBackReportsAndClearsTheRecord) {
  ASSERT_TRUE(rollback.Available());
  rollback.UndoLastUpdate();

  ASSERT_EQ(runner.Runs.size(), 2u);
  const std::string tools = runner.Runs[0].Directory;
  EXPECT_THAT(runner.Runs[0].File, ::testing::EndsWith("devcon.exe"));
  EXPECT_EQ(runner.Runs[0].Parameters, "rollback \"PCI\\VEN_1\" \"oem3.inf\"");
  EXPECT_EQ(runner.Runs[0].ReportFile, tools + "devcon.result");
  EXPECT_EQ(runner.Runs[1].Parameters, "rollback \"PCI\\VEN_3\" \"oem4.inf\"");
  EXPECT_THAT(status.Messages,
              ElementsAre("Undoing the last driver update...|2000|2", "The last driver update was undone.|2000|2"));
  EXPECT_FALSE(rollback.Available());
  EXPECT_THAT(LastReport(), HasSubstr("<string>rollback</string>"));
  EXPECT_THAT(log.Lines, ::testing::Contains("update-record|cleared"));
  EXPECT_TRUE(shell.Boxes.empty()) << "nothing waits for a restart";
  EXPECT_FALSE(state.FBusy);
}

TEST_F(DriverRollbackTest, ADeviceThatIsNotBackIsToldAndTheRecordKept) {
  const struct {
    const char* Name;
    std::uint32_t ExitCode;
    std::string Reason;
  } cases[] = {
      {"devcon failed", 2, "devcon failed and gave no reason"},
      {"devcon said done, the device disagrees", 0, "the device still uses oem3.inf 2.4"},
  };
  for (const auto& c : cases) {
    exitCode = c.ExitCode;
    drivers.Devices["PCI\\VEN_1"] = {{"Kelto Network", {"net.inf", "2.4", "", ""}}};  // back, but not to 1.0
    drivers.Devices["PCI\\VEN_3"] = {{"Kelto USB", {"usb.inf", "", "", ""}}};
    rollback.UndoLastUpdate();
    EXPECT_THAT(status.Messages.back(), HasSubstr("not rolled back: Kelto Network (")) << c.Name;
    EXPECT_TRUE(rollback.Available()) << c.Name;
    EXPECT_THAT(LastReport(), HasSubstr("<string>failed</string>")) << c.Name;
  }
  EXPECT_EQ(status.Messages.back(),
            "1 of 2 drivers was not rolled back: Kelto Network (the device still uses oem3.inf 2.4).|10000|3");
}

TEST_F(DriverRollbackTest, NothingRecordedOrAnUpdateRunningLeavesEverythingAlone) {
  state.FBusy = true;
  rollback.UndoLastUpdate();
  EXPECT_TRUE(runner.Runs.empty());
  state.FBusy = false;
  record.Clear();
  EXPECT_FALSE(rollback.Available());
  rollback.UndoLastUpdate();
  EXPECT_TRUE(runner.Runs.empty());
  EXPECT_TRUE(status.Messages.empty());
}

TEST_F(DriverRollbackTest, ARestartStillToComeIsAskedFor) {
  exitCode = 1;
  shell.Answer = TDialogResult::Yes;
  rollback.UndoLastUpdate();
  EXPECT_THAT(shell.Boxes, ElementsAre("Confirmation|Windows must restart to finish rolling back the drivers. Do you "
                                       "want to reboot?|4|32|256|4096"));
  EXPECT_EQ(rebooter.Reboots, 1);
}

}  // namespace
}  // namespace kelto
