#include "workflow/DriverWorkflow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/FakeWorkflowPorts.h"
#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

using namespace fakes;
namespace fs = std::filesystem;

TEST(DriverWorkflow, ChainsTheStagesAndOwnsTheProgressHandler) {
  const fs::path root = fs::temp_directory_path() / "kelto-workflow-chain";
  fs::remove_all(root);
  TAgentState state;
  state.FServiceUrl = "http://service.test";
  state.FRequestDocument = std::make_shared<XmlDocument>(XmlDocument::NewCall());
  BeginCall(*state.FRequestDocument, "kelto.checkDrivers");
  const TAgentFolders folders{root.string() + "/", (root / "Download").string() + "/",
                              (root / "Package").string() + "/", (root / "Tools").string() + "/"};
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
  runner.Outcome = [&](const FakeRunner::TRun& run) {
    if (run.File == "%comspec%") fs::remove_all(folders.PackageFolder);
    return TRunOutcome::Ended;
  };
  FakeRebooter rebooter;
  {
    TDriverWorkflow workflow(state, folders, {service, shell, status, window, progress, tools, runner, rebooter},
                             DevconResourceName(false, false));
    ASSERT_TRUE(service.Work);
    workflow.CheckDrivers();
  }
  EXPECT_FALSE(service.Work);
  EXPECT_EQ(progress.Hints.back(), "Downloading... current: 100% / all: 100%");
  EXPECT_TRUE(fs::exists(folders.DownloadFolder + "0.zip"));
  EXPECT_EQ(runner.Runs.size(), 3u);
  EXPECT_THAT(shell.Opened,
              ::testing::ElementsAre("http://service.test/driversearch/id/S7", "http://service.test/feedback/id/S7"));
  {
    std::ifstream devcon(folders.ToolsFolder + "devcon.exe");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(devcon), {}), "devcon x86");
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace kelto
