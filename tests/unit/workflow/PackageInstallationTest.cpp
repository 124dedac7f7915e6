/*
 * Checks the install step: argument quoting and INF path rules on their own, then
 * TPackageInstallation driving fakes. For each package not refused, 7-Zip unpacks the downloaded
 * file into the package folder, devcon updates the device from each INF that stays inside it, and
 * the command interpreter removes the folder again. Each INF's result compares the device's driver
 * before and after its run, a restore point is begun before the first INF and ended afterwards,
 * and then come the status text, feedback page, reboot question, update record, report to the
 * service and run log lines. The fixture's runner removes the package folder on rmdir and installs
 * through the fake drivers for devcon.
 */
#include "workflow/PackageInstallation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestVerifier.h"
#include "fakes/FakeRegistry.h"
#include "fakes/FakeWorkflowPorts.h"
#include "ports/KeltoException.h"
#include "workflow/CommandLine.h"
#include "workflow/UpdateRecord.h"
#include "support/TestFolder.h"

namespace kelto {
namespace {

using namespace fakes;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// The text is wrapped in quotes; a run of backslashes is doubled only when a quote follows it,
// inner or closing, and each inner quote gets one more backslash. So a trailing backslash on a
// folder path is doubled while those inside stay single, and empty text becomes a pair of quotes.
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

// A relative path is inside as long as ".." never climbs above its start, so "a/../b.inf" passes
// and "a\..\..\x.inf" does not. Absolute, drive-relative, rooted and UNC paths, a colon for a
// stream, a "..." component, a component ending in a space, and the empty path are all refused.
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

// A component whose name before its first dot is CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9,
// in any case and even with a trailing space, is refused wherever it stands. COM0, LPT10, bare
// COM, longer names such as console or nulls, and a device name used only as the extension stay
// allowed.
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
    // The service address and the ids reach the feedback URL and the report.
    state.FServiceUrl = "http://service.test";
    state.FSessionId = "S9";
    state.FSystemId = "SYS1";
    // Download and package folders end in a backslash, tools in a slash; the spaces in the test
    // folder and in "Download Folder" make every path on a command line need quoting.
    folders.DownloadFolder = (root / "Download Folder").string() + "\\";
    folders.PackageFolder = (root / "Package").string() + "\\";
    folders.ToolsFolder = (root / "Tools").string() + "/";
    fs::create_directories(folders.ToolsFolder);
    // Tools are written once here; the tool-check test rewrites them per case.
    carried.Write(folders.ToolsFolder);
    // The unpack folder goes away as the command interpreter would remove it; devcon installs as Wine's does.
    runner.Outcome = [this](const FakeRunner::TRun& run) {
      if (run.File == "%comspec%") {
        EXPECT_TRUE(fs::is_directory(folders.PackageFolder));
        fs::remove_all(folders.PackageFolder);
      }
      if (run.File.ends_with("devcon.exe")) drivers.Install(run);
      return TRunResult{TRunOutcome::Ended, 0, ""};
    };
    // PCI\VEN_1 starts on oem3.inf 1.0, the "before" driver most tests expect.
    drivers.Devices["PCI\\VEN_1"] = {{"Kelto Network", {"oem3.inf", "1.0", "1-1-2020", "Kelto"}}};
  }

  // The default hardware id is the one device the fake lists, so its results are named Kelto
  // Network.
  static TPackage Package(std::string ext, std::vector<std::string> infs, std::string id = "PCI\\VEN_1") {
    TPackage package;
    package.FileExt = std::move(ext);
    package.InfFiles = std::move(infs);
    package.MatchingDeviceId = std::move(id);
    return package;
  }

  // The last report's call text without the layout's line breaks and indents.
  std::string LastReport() {
    // Walks the posts newest first and returns the first one sent to the report address, or an
    // empty text if there is none.
    for (auto post = service.Posts.rbegin(); post != service.Posts.rend(); ++post) {
      if (post->Address != "http://service.test/xmlsearch/reportresults") continue;
      std::string text;
      for (char c : post->Call)
        if (c != '\r' && c != '\n' && c != '\t') text += c;
      return text;
    }
    return {};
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
  FakeDeviceDrivers drivers;
  FakeRestorePoint restorePoint;
  FakeService service;
  FakeRunLog log;
  FakeRegistry registry;
  // Constructed last, as it holds references to the members above.
  TPackageInstallation installation{
      state, folders, bars, carried, {shell, status, runner, rebooter, drivers, restorePoint, service, log, registry}};
};

// 7-Zip runs from the download folder on "<download folder><index><extension>", devcon runs from
// the package folder with each inside INF and the quoted hardware id, and rmdir runs from the
// download folder. "..\..\x.inf" gets no devcon run, the INF path ending in a backslash has it
// doubled before the closing quote, and the index is the package's place in the list.
TEST_F(PackageInstallationTest, RunsTheThreeCommandLinesExactly) {
  const std::string& d = folders.DownloadFolder;
  const std::string& p = folders.PackageFolder;
  installation.InstallPackages(
      {Package(".zip", {"drv\\a.inf", "..\\..\\x.inf", "drivers\\"}, "USB\\VID_1\"2\\"), Package(".cab", {"b.inf"})});

  std::vector<std::string> lines;
  for (const auto& run : runner.Runs) {
    lines.push_back(run.File + "|" + run.Parameters + "|" + run.Directory);
    // 300000 ms, the five minutes that the timeout texts speak of.
    EXPECT_EQ(run.TimeoutMs, 300000u);
    // Only devcon leaves a report, in the tools folder that only administrators can write.
    EXPECT_EQ(run.ReportFile, run.File.ends_with("devcon.exe") ? folders.ToolsFolder + "devcon.result" : "");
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

// Each tool is checked just before it is needed: a changed 7z.exe or 7z.dll, or a missing 7z.exe,
// stops the unpack, and a changed devcon.exe lets 7-Zip run but not devcon; the folder is removed
// either way. The INF is reported ToolRefused, the last status message names the tool's path, and
// with nothing installed no reboot question is asked.
TEST_F(PackageInstallationTest, AToolChangedOrMissingAfterItWasWrittenIsNotRunAndToldAsSuch) {
  const struct {
    const char* File;
    bool Remove;
    std::vector<std::string> Ran;
  } cases[] = {
      {"7z.exe", false, {"%comspec%"}},
      {"7z.dll", false, {"%comspec%"}},  // 7z.exe loads it: both are checked before the archiver runs
      {"7z.exe", true, {"%comspec%"}},
      {"devcon.exe", false, {folders.ToolsFolder + "7z.exe", "%comspec%"}},
  };
  for (const auto& c : cases) {
    // Rewritten each round so only this case's tool is changed.
    carried.Write(folders.ToolsFolder);
    if (c.Remove)
      fs::remove(folders.ToolsFolder + c.File);
    else
      std::ofstream(folders.ToolsFolder + c.File, std::ios::app) << "!";
    runner.Runs.clear();
    installation.InstallPackages({Package(".zip", {"a.inf"})});
    std::vector<std::string> ran;
    for (const auto& run : runner.Runs) ran.push_back(run.File);
    EXPECT_EQ(ran, c.Ran) << c.File;
    ASSERT_EQ(installation.Results().size(), 1u);
    EXPECT_EQ(installation.Results()[0].Outcome, TInstallOutcome::ToolRefused) << c.File;
    EXPECT_THAT(status.Messages.back(), ::testing::HasSubstr(folders.ToolsFolder + c.File));
    EXPECT_EQ(shell.Boxes.size(), 0u) << "nothing installed, nothing to reboot for";
  }
}

// The total bar counts packages and the current bar counts the INFs of the package being
// installed, skipped ones included: 2 for the first package, one of which leaves the folder, 0 for
// the one with none, 1 for the last. Packages with ".exe" and ".unk" are unpacked like the rest.
TEST_F(PackageInstallationTest, ProgressCountsPackagesAndInfFilesIncludingSkippedOnes) {
  std::vector<std::pair<std::int32_t, std::int32_t>> totals, currents;
  runner.Outcome = [&](const FakeRunner::TRun& run) {
    if (run.File == "%comspec%") {
      // Sampled at the removal, after the package's last INF, so each entry shows that package
      // finished.
      currents.push_back(view.Bars[TProgressBarId::Current]);
      fs::remove_all(folders.PackageFolder);
    }
    totals.push_back(view.Bars[TProgressBarId::Total]);
    return TRunResult{TRunOutcome::Ended, 0, ""};
  };
  installation.InstallPackages(
      {Package(".zip", {"a.inf", "..\\..\\x.inf"}), Package(".exe", {}), Package(".unk", {"c.inf"})});
  EXPECT_THAT(currents, ElementsAre(std::pair(2, 2), std::pair(0, 0), std::pair(1, 1)));
  EXPECT_EQ(view.Bars[TProgressBarId::Total], std::pair(3, 3));
  // The first run sees the total at 0 of 3: the maximum is set before any package starts.
  EXPECT_EQ(totals.front(), std::pair(0, 3));
  EXPECT_FALSE(fs::exists(folders.PackageFolder));
  EXPECT_EQ(runner.Runs.size(), 3u + 3u + 2u);  // 3 unpacks, 3 removals, a.inf and c.inf
}

// With every INF installed, a package without INFs included, the success text follows the
// installing one, the feedback page opens with the session id, and the reboot question is asked;
// the fake's default answer leaves Reboots at 0.
TEST_F(PackageInstallationTest, WhenEverythingInstalledTheUsualTextsAndStepsFollow) {
  installation.InstallPackages({Package(".zip", {"a.inf"}), Package(".zip", {})});
  EXPECT_THAT(status.Messages,
              ElementsAre("Installing drivers...|2000|2",
                          "Drivers successfully updated. Please leave your feedback on results.|2000|2"));
  EXPECT_THAT(shell.Opened, ElementsAre("http://service.test/feedback/id/S9"));
  // Yes and No, the question icon, No as the default, system-modal.
  EXPECT_THAT(shell.Boxes, ElementsAre("Confirmation|Drivers are installed. Do you want to reboot?|4|32|256|4096"));
  EXPECT_EQ(rebooter.Reboots, 0);

  // Answering Yes reboots, and an empty session id still opens the feedback page, ending in
  // "/id/".
  shell.Answer = TDialogResult::Yes;
  state.FSessionId.clear();
  installation.InstallPackages({Package(".zip", {})});
  EXPECT_EQ(rebooter.Reboots, 1);
  EXPECT_EQ(shell.Opened.back(), "http://service.test/feedback/id/");
}

// One INF for a device that is not there, one archive 7-Zip cannot open, one INF that installs.
TEST_F(PackageInstallationTest, FailuresAreNamedAndOnlyAnInstalledDriverAsksForTheReboot) {
  // An unknown extension with a URL and digest, so the report must carry its packageUrl.
  TPackage corrupt = Package(".unk", {"aud.inf"}, "HDAUDIO\\FUNC_01");
  corrupt.Url = "http://files.test/corrupt.zip";
  corrupt.Sha256 = "ab12";
  runner.Outcome = [this](const FakeRunner::TRun& run) {
    if (run.File == "%comspec%") fs::remove_all(folders.PackageFolder);
    // Exit code 2 from 7-Zip on the second package's "1.unk" makes it unpack-failed, and its INF
    // never reaches devcon.
    if (run.Parameters.find("1.unk") != std::string::npos) return TRunResult{TRunOutcome::Ended, 2, ""};
    // devcon fails card.inf and gives the reason in its report.
    if (run.Parameters.find("card.inf") != std::string::npos)
      return TRunResult{TRunOutcome::Ended, 2, "failed\t0\tno present device has the id PCI\\VEN_CARD\n"};
    if (run.File.ends_with("devcon.exe")) drivers.Install(run);
    return TRunResult{TRunOutcome::Ended, 0, ""};
  };
  installation.InstallPackages({Package(".zip", {"net.inf"}), corrupt, Package(".zip", {"card.inf"}, "PCI\\VEN_CARD")});

  // Devices the fake does not list are named by their hardware id; the failure text goes out with
  // 10000 and 3 as its other two arguments.
  EXPECT_EQ(status.Messages.back(),
            "2 of 3 drivers were not installed: HDAUDIO\\FUNC_01 (7-Zip could not unpack the package (exit code 2)); "
            "PCI\\VEN_CARD (no present device has the id PCI\\VEN_CARD). Please leave your feedback on results."
            "|10000|3");
  EXPECT_THAT(shell.Opened, ElementsAre("http://service.test/feedback/id/S9"));
  EXPECT_THAT(shell.Boxes,
              ElementsAre("Confirmation|1 of 3 drivers is installed. Do you want to reboot?|4|32|256|4096"));
  // One driver installed, so the restore point is kept.
  EXPECT_THAT(restorePoint.Calls, ElementsAre("begin Kelto Agent driver update", "end keep"));

  const std::string report = LastReport();
  for (const char* outcome :
       {"<string>installed</string>", "<string>unpack-failed</string>", "<string>failed</string>"})
    EXPECT_THAT(report, ::testing::HasSubstr(outcome));
  EXPECT_THAT(report, ::testing::HasSubstr("<name>packageUrl</name><value><string>http://files.test/corrupt.zip"));
  EXPECT_THAT(log.Lines, ::testing::Contains(::testing::StartsWith("not-installed|PCI\\VEN_CARD (no present device")));
  // The install-result line joins outcome, hardware id, INF, Windows error, reason, the drivers
  // before and after as name and version, and the device name.
  EXPECT_THAT(log.Lines, ::testing::Contains("install-result|installed|PCI\\VEN_1|net.inf|0||oem3.inf 1.0|net.inf 1.0|"
                                             "Kelto Network"));
}

// devcon's exit code is checked against the device afterwards: exit 0 with the old driver still in
// use becomes Failed with a reason naming that driver, while exit 1 is taken as restart needed
// without that check. Before and After hold the driver in use at either end.
TEST_F(PackageInstallationTest, DevconsWordIsCheckedAgainstTheDriverTheDeviceUsesAfterwards) {
  const struct {
    const char* Name;
    std::uint32_t ExitCode;
    bool Installs;
    TInstallOutcome Outcome;
    std::string Reason;
  } cases[] = {
      {"installed and in use", 0, true, TInstallOutcome::Installed, ""},
      {"installed in name only", 0, false, TInstallOutcome::Failed, "the device still uses oem3.inf 1.0"},
      {"Windows finishes it after a restart", 1, false, TInstallOutcome::RestartNeeded, ""},
  };
  for (const auto& c : cases) {
    // Reset per case, since a case that installs moves the device to net.inf.
    drivers.Devices["PCI\\VEN_1"] = {{"Kelto Network", {"oem3.inf", "1.0", "1-1-2020", "Kelto"}}};
    runner.Outcome = [&](const FakeRunner::TRun& run) {
      if (run.File == "%comspec%") fs::remove_all(folders.PackageFolder);
      if (!run.File.ends_with("devcon.exe")) return TRunResult{TRunOutcome::Ended, 0, ""};
      if (c.Installs) drivers.Install(run);
      return TRunResult{TRunOutcome::Ended, c.ExitCode, ""};
    };
    installation.InstallPackages({Package(".zip", {"net.inf"})});
    ASSERT_EQ(installation.Results().size(), 1u) << c.Name;
    const TInfResult& result = installation.Results()[0];
    EXPECT_EQ(result.Outcome, c.Outcome) << c.Name;
    EXPECT_EQ(result.Reason, c.Reason) << c.Name;
    EXPECT_EQ(result.Before.InfPath, "oem3.inf") << c.Name;
    EXPECT_EQ(result.After.InfPath, c.Installs ? "net.inf" : "oem3.inf") << c.Name;
  }
  // The last case needed a restart, so the question adds the restart sentence.
  EXPECT_EQ(shell.Boxes.back(),
            "Confirmation|Drivers are installed. Windows must restart to finish installing them. Do you want to "
            "reboot?|4|32|256|4096");
}

TEST_F(PackageInstallationTest, TheVersionTheInfStatesIsWhatWindowsMustShowAfterwards) {
  runner.Outcome = [this](const FakeRunner::TRun& run) {
    if (run.File.ends_with("7z.exe")) {
      fs::create_directories(folders.PackageFolder);
      std::ofstream(folders.PackageFolder + "net.inf") << "[Version]\nDriverVer=08/30/2024,2.4.0.0\n";
    }
    if (run.File == "%comspec%") fs::remove_all(folders.PackageFolder);
    // Windows publishes the INF as oem9.inf; here it kept the version it had.
    if (run.File.ends_with("devcon.exe")) drivers.Devices["PCI\\VEN_1"][0].Driver = {"oem9.inf", "1.0", "", ""};
    return TRunResult{TRunOutcome::Ended, 0, ""};
  };
  installation.InstallPackages({Package(".zip", {"net.inf"})});
  EXPECT_EQ(installation.Results()[0].Reason, "the device still uses oem9.inf 1.0");

  drivers.Devices["PCI\\VEN_1"][0].Driver = {"oem3.inf", "1.0", "", ""};
  // Captures the previous outcome by value so the unpack and removal still happen, and so the new
  // function does not call itself through runner.Outcome.
  runner.Outcome = [this, previous = runner.Outcome](const FakeRunner::TRun& run) {
    TRunResult result = previous(run);
    if (run.File.ends_with("devcon.exe")) drivers.Devices["PCI\\VEN_1"][0].Driver = {"oem9.inf", "2.4.0.0", "", ""};
    return result;
  };
  installation.InstallPackages({Package(".zip", {"net.inf"})});
  EXPECT_EQ(installation.Results()[0].Outcome, TInstallOutcome::Installed);
}

// The restore point is begun once, before the first devcon run, however many INFs follow, and
// ended with keep if any driver installed or cancel if none did. A refused begin gets no end call
// and gives its own reason; a refused end still counts as not created, with "System Restore
// refused". Every case puts the created flag in the report and a restore-point line in the log.
TEST_F(PackageInstallationTest, TheRestorePointIsBegunBeforeTheFirstInfAndEndedAsTheRunTurnedOut) {
  const struct {
    const char* Name;
    TRestorePointResult Begin;
    bool EndSucceeds;
    std::uint32_t DevconExit;
    std::vector<std::string> Calls;
    std::string Created, Reason;
  } cases[] = {
      {"kept", {true, ""}, true, 0, {"begin Kelto Agent driver update", "end keep"}, "1", ""},
      {"cancelled",
       {true, ""},
       true,
       2,
       {"begin Kelto Agent driver update", "end cancel"},
       "0",
       "cancelled: no driver was installed"},
      {"System Restore off",
       {false, "System Restore is turned off"},
       true,
       0,
       {"begin Kelto Agent driver update"},
       "0",
       "System Restore is turned off"},
      {"refused at the end",
       {true, ""},
       false,
       0,
       {"begin Kelto Agent driver update", "end keep"},
       "0",
       "System Restore refused"},
  };
  for (const auto& c : cases) {
    restorePoint.Calls.clear();
    restorePoint.BeginResult = c.Begin;
    restorePoint.EndSucceeds = c.EndSucceeds;
    runner.Outcome = [&](const FakeRunner::TRun& run) {
      if (run.File == "%comspec%") fs::remove_all(folders.PackageFolder);
      if (!run.File.ends_with("devcon.exe")) return TRunResult{TRunOutcome::Ended, 0, ""};
      // Only the begin call has happened when each devcon runs, the second INF included.
      EXPECT_EQ(restorePoint.Calls.size(), 1u) << "begun before the INF, once";
      drivers.Install(run);
      return TRunResult{TRunOutcome::Ended, c.DevconExit, ""};
    };
    installation.InstallPackages({Package(".zip", {"a.inf", "b.inf"})});
    EXPECT_EQ(restorePoint.Calls, c.Calls) << c.Name;
    EXPECT_EQ(installation.RestorePoint().Reason, c.Reason) << c.Name;
    EXPECT_THAT(LastReport(),
                ::testing::HasSubstr("<name>restorePoint</name><value><struct><member><name>created</name>"
                                     "<value><boolean>" +
                                     c.Created + "</boolean>"))
        << c.Name;
    EXPECT_THAT(log.Lines, ::testing::Contains(::testing::StartsWith("restore-point|"))) << c.Name;
  }
  // A run without any INF to install asks System Restore for nothing.
  restorePoint.Calls.clear();
  // One package has no INF and the other's only INF leaves the folder, so no devcon runs.
  installation.InstallPackages({Package(".zip", {}), Package(".zip", {"..\\x.inf"})});
  EXPECT_TRUE(restorePoint.Calls.empty());
  EXPECT_EQ(installation.RestorePoint().Reason, "no INF file was run");
}

// A run that installs a driver stores each change, the driver before and the one installed, in the
// registry for a later undo. A run that installs nothing keeps the earlier record, and a failing
// registry write leaves a "not saved" log line.
TEST_F(PackageInstallationTest, TheLastRunThatInstalledSomethingIsRecordedForItsUndoing) {
  installation.InstallPackages({Package(".zip", {"net.inf"})});
  TUpdateRecord record(registry);
  ASSERT_EQ(record.Load().size(), 1u);
  EXPECT_EQ(record.Load()[0].Previous.InfPath, "oem3.inf");
  EXPECT_EQ(record.Load()[0].Installed.InfPath, "net.inf");
  EXPECT_THAT(log.Lines, ::testing::Contains("update-record|saved|1"));

  // A run that installs nothing leaves the record of the one before.
  runner.Outcome = [this](const FakeRunner::TRun& run) {
    if (run.File == "%comspec%") fs::remove_all(folders.PackageFolder);
    // devcon exits 2 for every INF, so nothing is installed.
    return TRunResult{TRunOutcome::Ended, run.File.ends_with("devcon.exe") ? 2u : 0u, ""};
  };
  installation.InstallPackages({Package(".zip", {"other.inf"})});
  EXPECT_EQ(record.Load()[0].InstalledInf, "net.inf");

  // Without administrator rights nothing is recorded, and the trace says so.
  registry.FailWrites = true;
  runner.Outcome = {};
  drivers.Devices["PCI\\VEN_1"] = {{"Kelto Network", {"net.inf", "", "", ""}}};
  installation.InstallPackages({Package(".zip", {"net.inf"})});
  EXPECT_THAT(log.Lines, ::testing::Contains("update-record|not saved|1"));
}

// A refused package gets no unpack, devcon or removal run: all three runs belong to the ".cab",
// which keeps index 1 from its place in the list. It still counts in the total bar and in the
// not-installed message, named by the device it was for, is reported as package-refused, and the
// feedback page still opens.
TEST_F(PackageInstallationTest, ARefusedPackageIsNeitherUnpackedNorInstalledButToldAndReported) {
  TPackage refused = Package(".zip", {"a.inf"});
  refused.Refused = true;
  installation.InstallPackages({refused, Package(".cab", {"b.inf"})});
  ASSERT_EQ(runner.Runs.size(), 3u);
  EXPECT_THAT(runner.Runs[0].Parameters, ::testing::HasSubstr("1.cab"));
  EXPECT_EQ(view.Bars[TProgressBarId::Total], std::pair(2, 2));
  EXPECT_THAT(status.Messages.back(), ::testing::StartsWith("1 of 2 drivers was not installed: Kelto Network (the "
                                                            "package failed its authenticity check)"));
  EXPECT_THAT(LastReport(), ::testing::HasSubstr("<string>package-refused</string>"));
  EXPECT_THAT(shell.Opened, ElementsAre("http://service.test/feedback/id/S9"));
}

// A 7-Zip run killed at the timeout skips devcon for that package but not the removal, and a
// default TRunResult from devcon reads as not started; the run goes on to the next package. With
// nothing installed the feedback page opens but no reboot question appears.
TEST_F(PackageInstallationTest, FailedOrHangingToolsDoNotStopTheRun) {
  runner.Outcome = [this](const FakeRunner::TRun& run) {
    if (run.File == "%comspec%") fs::remove_all(folders.PackageFolder);
    if (run.File.ends_with("7z.exe") && run.Parameters.find("0.unk") != std::string::npos)
      return TRunResult{TRunOutcome::Killed, 255, ""};
    return run.File.ends_with("devcon.exe") ? TRunResult{} : TRunResult{TRunOutcome::Ended, 0, ""};
  };
  installation.InstallPackages({Package(".unk", {"a.inf"}), Package(".zip", {"b.inf"})});
  EXPECT_EQ(runner.Runs.size(), 5u);  // no devcon for the package that was not unpacked
  EXPECT_EQ(shell.Opened.size(), 1u);
  EXPECT_TRUE(shell.Boxes.empty());
  EXPECT_EQ(installation.Results()[0].Reason, "7-Zip did not finish within 5 minutes and was stopped");
  EXPECT_EQ(installation.Results()[1].Reason, "devcon could not be started");
}

// Whether the service sends a plain response, a fault or nothing, the user sees the same success
// text and reboot question. The full report is compared once, for the last run, and the fault case
// leaves a log line with its code and text.
TEST_F(PackageInstallationTest, TheReportCarriesEveryRunAndTheServicesAnswerChangesNothing) {
  const struct {
    const char* Name;
    std::string Reply;
  } cases[] = {
      {"taken", "<methodResponse><params><param><value><struct></struct></value></param></params></methodResponse>"},
      {"unknown method",
       "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>-32601</int>"
       "</value></member><member><name>faultString</name><value><string>no such method</string>"
       "</value></member></struct></value></fault></methodResponse>"},
      {"404: no reply", ""},
  };
  for (const auto& c : cases) {
    // One reply queued for this run's report.
    service.Replies = {c.Reply};
    shell.Boxes.clear();
    // Reset because the previous round moved the device to a.inf.
    drivers.Devices["PCI\\VEN_1"] = {{"Kelto Network", {"oem3.inf", "1.0", "1-1-2020", "Kelto"}}};
    TPackage package = Package(".zip", {"a.inf"});
    package.Url = "http://files.test/p.zip";
    package.Sha256 = "0a1b";
    installation.InstallPackages({package});
    EXPECT_EQ(shell.Boxes.size(), 1u) << c.Name;
    EXPECT_EQ(status.Messages.back(), "Drivers successfully updated. Please leave your feedback on results.|2000|2");
  }
  // Builds the expected struct for one driver; before and after share version, date and provider
  // here and differ only in the INF.
  const auto driver = [](const std::string& name, const std::string& inf) {
    return "<member><name>" + name + "</name><value><struct>" + "<member><name>infPath</name><value><string>" + inf +
           "</string></value></member>" +
           "<member><name>driverVersion</name><value><string>1.0</string></value></member>" +
           "<member><name>driverDate</name><value><string>1-1-2020</string></value></member>" +
           "<member><name>providerName</name><value><string>Kelto</string></value></member>" +
           "</struct></value></member>";
  };
  EXPECT_EQ(LastReport(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<methodCall><methodName>kelto.reportResults</methodName><params><param><value><struct>"
            "<member><name>sessionId</name><value><string>S9</string></value></member>"
            "<member><name>systemId</name><value><string>SYS1</string></value></member>"
            "<member><name>operation</name><value><string>install</string></value></member>"
            "<member><name>restorePoint</name><value><struct>"
            "<member><name>created</name><value><boolean>1</boolean></value></member>"
            "<member><name>reason</name><value><string/></value></member></struct></value></member>"
            "<member><name>results</name><value><array><data><value><struct>"
            "<member><name>packageUrl</name><value><string>http://files.test/p.zip</string></value></member>"
            "<member><name>packageSha256</name><value><string>0a1b</string></value></member>"
            "<member><name>hardwareId</name><value><string>PCI\\VEN_1</string></value></member>"
            "<member><name>infPath</name><value><string>a.inf</string></value></member>"
            "<member><name>outcome</name><value><string>installed</string></value></member>"
            "<member><name>windowsError</name><value><i4>0</i4></value></member>"
            "<member><name>restartNeeded</name><value><boolean>0</boolean></value></member>"
            "<member><name>reason</name><value><string/></value></member>"
            "<member><name>device</name><value><string>Kelto Network</string></value></member>" +
                driver("driverBefore", "oem3.inf") + driver("driverAfter", "a.inf") +
                "</struct></value></data></array></value></member></struct></value></param></params></methodCall>");
  EXPECT_THAT(log.Lines, ::testing::Contains("report|not taken|Error -32601 - no such method"));
}

// Termination set while the report is posted ends the run there: one post, then no feedback page
// and no reboot question.
TEST_F(PackageInstallationTest, ExitDuringTheReportEndsTheRunSilently) {
  service.DuringTransfer = [this](const std::string&) { state.FTerminating = true; };
  installation.InstallPackages({Package(".zip", {"a.inf"})});
  EXPECT_EQ(service.Posts.size(), 1u);
  EXPECT_TRUE(shell.Opened.empty());
  EXPECT_TRUE(shell.Boxes.empty());
}

}  // namespace
}  // namespace kelto
