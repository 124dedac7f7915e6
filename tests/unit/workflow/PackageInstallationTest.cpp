#include "workflow/PackageInstallation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestVerifier.h"
#include "fakes/FakeWorkflowPorts.h"
#include "ports/KeltoException.h"
#include "workflow/CommandLine.h"
#include "support/TestFolder.h"

namespace kelto {
namespace {

using namespace fakes;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

TEST(CommandLine, QuoteArgumentFollowsTheWindowsRules) {
  const struct {
    std::string Text, Quoted;
  } cases[] = {
      {"PCI\\VEN_8086&DEV_1234", "\"PCI\\VEN_8086&DEV_1234\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\pkg\\drivers\\", "\"C:\\pkg\\drivers\\\\\""},
      {"C:\\pkg\\x\\\\", "\"C:\\pkg\\x\\\\\\\\\""},
      {"with space", "\"with space\""},
      // UTF-8 holds no quote or backslash byte inside a character, so the rules apply to it as to UTF-16.
      {"Ger\xC3\xA4t \xE8\xA1\xA8\\\"", "\"Ger\xC3\xA4t \xE8\xA1\xA8\\\\\\\"\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteArgument(c.Text), c.Quoted) << c.Text;
}

TEST(CommandLine, InfPathsThatLeaveThePackageFolderAreRefused) {
  const struct {
    const char* Path;
    bool Inside;
  } cases[] = {
      {"x.inf", true},       {"drv\\x64\\x.inf", true}, {"a/../b.inf", true},  {"a\\.\\b.inf", true},
      {"drivers\\", true},   {"..\\..\\x.inf", false},  {"..\\x.inf", false},  {"a\\..\\..\\x.inf", false},
      {"C:\\x.inf", false},  {"C:x.inf", false},        {"\\x.inf", false},    {"\\\\server\\s\\x.inf", false},
      {"/etc/x.inf", false}, {"x.inf:stream", false},   {"...\\x.inf", false}, {"a\\.. \\..\\x.inf", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(StaysInsideFolder(c.Path), c.Inside) << c.Path;
}

TEST(CommandLine, InfPathsNamingADeviceAreRefused) {
  const struct {
    const char* Path;
    bool Inside;
  } cases[] = {
      {"CON", false},         {"con.inf", false},  {"drivers\\Nul.inf", false}, {"aux\\x.inf", false},
      {"PRN.tar.inf", false}, {"nul .inf", false}, {"COM1.inf", false},         {"x\\com9\\y.inf", false},
      {"LPT1", false},        {"lpt9.inf", false}, {"a/AUX/b.inf", false},      {"COM0.inf", true},
      {"LPT10.inf", true},    {"COM.inf", true},   {"console.inf", true},       {"nulls\\x.inf", true},
      {"x.con", true},        {"icon.inf", true},  {"CONx.inf", true},          {"auxiliary\\a.inf", true},
  };
  for (const auto& c : cases) EXPECT_EQ(StaysInsideFolder(c.Path), c.Inside) << c.Path;
}

class PackageInstallationTest : public ::testing::Test {
 protected:
  PackageInstallationTest() {
    state.FServiceUrl = "http://service.test";
    state.FSessionId = "S9";
    folders.DownloadFolder = (root / "Download Folder").string() + "\\";
    folders.PackageFolder = (root / "Package").string() + "\\";
    folders.ToolsFolder = (root / "Tools").string() + "/";
    fs::create_directories(folders.ToolsFolder);
    carried.Write(folders.ToolsFolder);
    // The unpack folder goes away as the command interpreter would remove it.
    runner.Outcome = [this](const FakeRunner::TRun& run) {
      if (run.File == "%comspec%") {
        EXPECT_TRUE(fs::is_directory(folders.PackageFolder));
        fs::remove_all(folders.PackageFolder);
      }
      return TRunOutcome::Ended;
    };
  }

  static TPackage Package(std::string ext, std::vector<std::string> infs, std::string id = "PCI\\VEN_1") {
    TPackage package;
    package.FileExt = std::move(ext);
    package.InfFiles = std::move(infs);
    package.MatchingDeviceId = std::move(id);
    return package;
  }

  const test::TTestFolder testFolder{"kelto install "};  // first: removed after everything that works in it
  const fs::path root = testFolder.Path();
  TAgentState state;
  TAgentFolders folders;
  FakeShell shell;
  FakeStatus status;
  FakeProgressView view;
  TProgressBars bars{view};
  FakeRunner runner;
  FakeTools tools;
  TestFileHolder files;
  TCarriedTools carried{tools, files, "DEVCON64"};
  FakeRebooter rebooter;
  TPackageInstallation installation{state, folders, shell, status, bars, runner, carried, rebooter};
};

TEST_F(PackageInstallationTest, RunsTheThreeCommandLinesExactly) {
  const std::string& d = folders.DownloadFolder;
  const std::string& p = folders.PackageFolder;
  installation.InstallPackages(
      {Package(".zip", {"drv\\a.inf", "..\\..\\x.inf", "drivers\\"}, "USB\\VID_1\"2\\"), Package(".cab", {"b.inf"})});

  std::vector<std::string> lines;
  for (const auto& run : runner.Runs) {
    lines.push_back(run.File + "|" + run.Parameters + "|" + run.Directory);
    EXPECT_EQ(run.TimeoutMs, 300000u);
  }
  const std::string& tools = folders.ToolsFolder;
  EXPECT_THAT(lines, ElementsAre(tools + "7z.exe|x \"" + d + "0.zip\" -y -o\"" + p + "\"|" + d,
                                 tools + "devcon.exe|update \"" + p + "drv\\a.inf\" \"USB\\VID_1\\\"2\\\\\"|" + p,
                                 tools + "devcon.exe|update \"" + p + "drivers\\\\\" \"USB\\VID_1\\\"2\\\\\"|" + p,
                                 "%comspec%|/c rmdir /s /q \"" + p + "\"|" + d,
                                 tools + "7z.exe|x \"" + d + "1.cab\" -y -o\"" + p + "\"|" + d,
                                 tools + "devcon.exe|update \"" + p + "b.inf\" \"PCI\\VEN_1\"|" + p,
                                 "%comspec%|/c rmdir /s /q \"" + p + "\"|" + d));
  EXPECT_FALSE(fs::exists(folders.PackageFolder));
}

TEST_F(PackageInstallationTest, AToolChangedOrMissingAfterItWasWrittenIsNotRun) {
  const struct {
    const char* File;
    bool Remove;
    std::vector<std::string> Ran;
  } cases[] = {
      {"7z.exe", false, {}},
      {"7z.dll", false, {}},  // 7z.exe loads it: both are checked before the archiver runs
      {"7z.exe", true, {}},
      {"devcon.exe", false, {folders.ToolsFolder + "7z.exe"}},
  };
  for (const auto& c : cases) {
    carried.Write(folders.ToolsFolder);
    if (c.Remove)
      fs::remove(folders.ToolsFolder + c.File);
    else
      std::ofstream(folders.ToolsFolder + c.File, std::ios::app) << "!";
    runner.Runs.clear();
    EXPECT_THROW(
        try { installation.InstallPackages({Package(".zip", {"a.inf"})}); } catch (const EKeltoException& error) {
          EXPECT_THAT(error.what(), ::testing::HasSubstr(folders.ToolsFolder + c.File));
          throw;
        },
        EKeltoException);
    std::vector<std::string> ran;
    for (const auto& run : runner.Runs) ran.push_back(run.File);
    EXPECT_EQ(ran, c.Ran) << c.File;
    EXPECT_TRUE(shell.Opened.empty()) << "no feedback page after a refused tool";
  }
}

TEST_F(PackageInstallationTest, ProgressCountsPackagesAndInfFilesIncludingSkippedOnes) {
  std::vector<std::pair<std::int32_t, std::int32_t>> totals, currents;
  runner.Outcome = [&](const FakeRunner::TRun& run) {
    if (run.File == "%comspec%") {
      currents.push_back(view.Bars[TProgressBarId::Current]);
      fs::remove_all(folders.PackageFolder);
    }
    totals.push_back(view.Bars[TProgressBarId::Total]);
    return TRunOutcome::Ended;
  };
  installation.InstallPackages(
      {Package(".zip", {"a.inf", "..\\..\\x.inf"}), Package(".exe", {}), Package(".unk", {"c.inf"})});
  EXPECT_THAT(currents, ElementsAre(std::pair(2, 2), std::pair(0, 0), std::pair(1, 1)));
  EXPECT_EQ(view.Bars[TProgressBarId::Total], std::pair(3, 3));
  EXPECT_EQ(totals.front(), std::pair(0, 3));
  EXPECT_FALSE(fs::exists(folders.PackageFolder));
  EXPECT_EQ(runner.Runs.size(), 3u + 3u + 2u);  // 3 unpacks, 3 removals, a.inf and c.inf
}

TEST_F(PackageInstallationTest, ReportsOpensFeedbackAndAsksAboutTheRestart) {
  installation.InstallPackages({Package(".zip", {})});
  EXPECT_THAT(status.Messages,
              ElementsAre("Installing drivers...|2000|2",
                          "Drivers successfully updated. Please leave your feedback on results.|2000|2"));
  EXPECT_THAT(shell.Opened, ElementsAre("http://service.test/feedback/id/S9"));
  // Yes and No, the question icon, No as the default, system-modal.
  EXPECT_THAT(shell.Boxes, ElementsAre("Confirmation|Drivers are installed. Do you want to reboot?|4|32|256|4096"));
  EXPECT_EQ(rebooter.Reboots, 0);

  shell.Answer = TDialogResult::Yes;
  state.FSessionId.clear();
  installation.InstallPackages({Package(".zip", {})});
  EXPECT_EQ(rebooter.Reboots, 1);
  EXPECT_EQ(shell.Opened.back(), "http://service.test/feedback/id/");
}

TEST_F(PackageInstallationTest, ARefusedPackageIsNeitherUnpackedNorInstalledButCounted) {
  TPackage refused = Package(".zip", {"a.inf"});
  refused.Refused = true;
  installation.InstallPackages({refused, Package(".cab", {"b.inf"})});
  ASSERT_EQ(runner.Runs.size(), 3u);
  EXPECT_THAT(runner.Runs[0].Parameters, ::testing::HasSubstr("1.cab"));
  EXPECT_EQ(view.Bars[TProgressBarId::Total], std::pair(2, 2));
  EXPECT_THAT(shell.Opened, ElementsAre("http://service.test/feedback/id/S9"));
}

TEST_F(PackageInstallationTest, FailedOrHangingToolsDoNotStopTheRun) {
  runner.Outcome = [this](const FakeRunner::TRun& run) {
    if (run.File == "%comspec%") fs::remove_all(folders.PackageFolder);
    if (run.File.ends_with("7z.exe")) return TRunOutcome::Killed;
    return run.File.ends_with("devcon.exe") ? TRunOutcome::NotStarted : TRunOutcome::Ended;
  };
  installation.InstallPackages({Package(".unk", {"a.inf"}), Package(".zip", {"b.inf"})});
  EXPECT_EQ(runner.Runs.size(), 6u);
  EXPECT_EQ(shell.Opened.size(), 1u);
  EXPECT_EQ(shell.Boxes.size(), 1u);
}

}  // namespace
}  // namespace kelto
