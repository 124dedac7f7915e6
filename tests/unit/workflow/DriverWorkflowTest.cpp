#include "workflow/DriverWorkflow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestVerifier.h"
#include "fakes/FakeRegistry.h"
#include "fakes/FakeWorkflowPorts.h"
#include "protocol/XmlRpc.h"
#include "support/TestFolder.h"

namespace kelto {
namespace {

using namespace fakes;
namespace fs = std::filesystem;

TEST(DriverWorkflow, ChainsTheStagesAndOwnsTheProgressHandler) {
  const test::TTestFolder folder("kelto-workflow-");
  const fs::path& root = folder.Path();
  TAgentState state = PreparedState("http://service.test");
  const TAgentFolders folders = WorkingFoldersUnder(root);
  FakeService service;
  service.Replies = {
      "<methodResponse><params><param><value><struct><member><name>sessionId</name><value><string>S7</string>"
      "</value></member></struct></value></param></params></methodResponse>",
      "<methodResponse><params><param><value><struct><member><name>files</name><value><array><data><value><struct>"
      "<member><name>url</name><value><string>http://files.test/p</string></value></member>"
      "<member><name>size</name><value><i4>8</i4></value></member>"
      "<member><name>inf</name><value><array><data><value><string>x.inf</string></value></data></array></value>"
      "</member></struct></value></data></array></value></member></struct></value></param></params>"
      "</methodResponse>"};
  service.Files["http://files.test/p"] = "PK-chain";
  FakeShell shell;
  FakeStatus status;
  FakeWindow window;
  FakeProgressView progress;
  FakeTools tools;
  FakeRunner runner;
  FakeDeviceDrivers drivers;
  drivers.Devices[""] = {{"Chained device", {}}};
  runner.Outcome = [&](const FakeRunner::TRun& run) {
    if (run.File == "%comspec%") fs::remove_all(folders.PackageFolder);
    if (run.File.ends_with("devcon.exe")) drivers.Install(run);
    return TRunResult{TRunOutcome::Ended, 0, ""};
  };
  FakeRebooter rebooter;
  FakeRestorePoint restorePoint;
  FakeRunLog runLog;
  FakeRegistry registry;
  {
    TestVerifier noPackageKey{std::string()};
    TestFileHolder files;
    FakeFolderSecurity security;
    TDriverWorkflow workflow(state, folders,
                             {service, shell, status, window, progress, tools, runner, rebooter, noPackageKey, files,
                              security, drivers, restorePoint, runLog, registry},
                             DevconResourceName(false, false));
    ASSERT_TRUE(service.Work);
    workflow.CheckDrivers();
  }
  EXPECT_FALSE(service.Work);
  EXPECT_EQ(progress.Hints.back(), "Downloading... current: 100% / all: 100%");
  EXPECT_TRUE(fs::exists(folders.DownloadFolder + "0.zip"));
  EXPECT_EQ(runner.Runs.size(), 3u);
  EXPECT_EQ(service.Posts.back().Address, "http://service.test/xmlsearch/reportresults");
  EXPECT_THAT(shell.Opened,
              ::testing::ElementsAre("http://service.test/driversearch/id/S7", "http://service.test/feedback/id/S7"));
  {
    std::ifstream devcon(folders.ToolsFolder + "devcon.exe");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(devcon), {}), "devcon x86");
  }
}

// One run through the shared event log of every port: the order across ports is what the user sees.
TEST(DriverWorkflow, OneRunInTheOrderTheUserSeesIt) {
  const test::TTestFolder folder("kelto-workflow-");
  const fs::path& root = folder.Path();
  TAgentState state = PreparedState("http://s");
  const TAgentFolders folders = WorkingFoldersUnder(root);
  auto package = [](const std::string& url, int size, const std::string& infs) {
    return "<value><struct><member><name>url</name><value><string>" + url +
           "</string></value></member><member><name>size</name><value><i4>" + std::to_string(size) +
           "</i4></value></member><member><name>inf</name><value><array><data>" + infs +
           "</data></array></value></member></struct></value>";
  };
  FakeEventLog log;
  FakeService service;
  service.Replies = {
      "<methodResponse><params><param><value><struct><member><name>sessionId</name><value><string>S7</string>"
      "</value></member></struct></value></param></params></methodResponse>",
      "<methodResponse><params><param><value><struct><member><name>files</name><value><array><data>" +
          package("http://f/a", 4, "<value><string>a.inf</string></value><value><string>b.inf</string></value>") +
          package("http://f/b", 6, "") +
          "</data></array></value></member></struct></value></param></params>"
          "</methodResponse>"};
  service.Files = {{"http://f/a", "PKa_"}, {"http://f/b", "MZb___"}};
  FakeShell shell;
  shell.Answer = TDialogResult::Yes;
  FakeStatus status;
  FakeWindow window;
  FakeProgressView progress;
  FakeTools tools;
  FakeRunner runner;
  FakeDeviceDrivers drivers;
  drivers.Devices[""] = {{"Device", {}}};
  runner.Outcome = [&](const FakeRunner::TRun& run) {
    if (run.File.ends_with("devcon.exe")) drivers.Install(run);
    return TRunResult{TRunOutcome::Ended, 0, ""};
  };
  FakeRebooter rebooter;
  FakeRestorePoint restorePoint;
  FakeRunLog runLog;
  FakeRegistry registry;
  service.EventLog = shell.EventLog = status.EventLog = window.EventLog = progress.EventLog = runner.EventLog =
      rebooter.EventLog = restorePoint.EventLog = &log;
  TestVerifier noPackageKey{std::string()};
  TestFileHolder files;
  FakeFolderSecurity security;
  TDriverWorkflow workflow(state, folders,
                           {service, shell, status, window, progress, tools, runner, rebooter, noPackageKey, files,
                            security, drivers, restorePoint, runLog, registry},
                           DevconResourceName(false, false));
  workflow.CheckDrivers();

  const std::string d = folders.DownloadFolder, p = folders.PackageFolder, t = folders.ToolsFolder;
  EXPECT_THAT(log.Events, ::testing::ElementsAreArray(std::vector<std::string>{
                              "status Checking for drivers...",
                              "post http://s/xmlsearch/checkdrivers",
                              "open http://s/driversearch/id/S7",
                              "status Waiting for selection of drivers...",
                              "post http://s/xmlsearch/updatedrivers",
                              "status Updating drivers...",
                              "activate",
                              "status Downloading files...",
                              "bar Current 0/100",
                              "bar Total 0/100",
                              "bars shown",
                              "bar Total 0/10",
                              // package 0: 4 bytes in two reports
                              "bar Current 0/4",
                              "get http://f/a",
                              "bar Current 2/4",
                              "bar Total 2/10",
                              "hint Downloading... current: 50% / all: 20%",
                              "bar Current 4/4",
                              "bar Total 4/10",
                              "hint Downloading... current: 100% / all: 40%",
                              // package 1: 6 bytes, counted on top of the 4 already fetched
                              "bar Current 4/6",
                              "get http://f/b",
                              "bar Current 3/6",
                              "bar Total 7/10",
                              "hint Downloading... current: 50% / all: 70%",
                              "bar Current 6/6",
                              "bar Total 10/10",
                              "hint Downloading... current: 100% / all: 100%",
                              "status Installing drivers...",
                              "bar Total 2/2",
                              "bar Total 0/2",
                              "run " + t + "7z.exe x \"" + d + "0.zip\" -y -o\"" + p + "\"",
                              "bar Current 2/2",
                              "bar Current 0/2",
                              // the restore point right before the first INF, ended after the last package
                              "begin Kelto Agent driver update",
                              "run " + t + "devcon.exe update \"" + p + "a.inf\" \"\"",
                              "bar Current 1/2",
                              "run " + t + "devcon.exe update \"" + p + "b.inf\" \"\"",
                              "bar Current 2/2",
                              "run %comspec% /c rmdir /s /q \"" + p + "\"",
                              "bar Total 1/2",
                              "run " + t + "7z.exe x \"" + d + "1.exe\" -y -o\"" + p + "\"",
                              "bar Current 0/0",
                              "bar Current 0/0",
                              "run %comspec% /c rmdir /s /q \"" + p + "\"",
                              "bar Total 2/2",
                              "end keep",
                              "status Drivers successfully updated. Please leave your feedback on results.",
                              "post http://s/xmlsearch/reportresults",
                              "open http://s/feedback/id/S7",
                              "box Drivers are installed. Do you want to reboot?",
                              "reboot",
                              "bars hidden",
                          }));
}

}  // namespace
}  // namespace kelto
