/*
 * Checks the pure rules that turn a tool run, a device's driver facts or an INF text into an
 * install result, and a list of results into the texts the user sees. 7-Zip and devcon runs are
 * judged first by how they ended and then by exit code; devcon's tab-separated report only adds
 * the reason and Windows error to a failure. The driver checks decide from names and versions
 * whether the device really took the package's driver. Each test walks a table of cases and
 * streams the input when a row fails.
 */
#include "workflow/InstallResults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ports/TrayView.h"
#include "workflow/InstallMessages.h"

namespace kelto {
namespace {

using ::testing::ElementsAre;

// How the run ended is looked at before its code: the Killed row carries exit code 255 yet gets
// the timeout text, and NotStarted ignores its code too; only a run that Ended is judged by 0, 1
// or 2 and above.
TEST(InstallResults, SevenZipExitCodesDecideTheUnpack) {
  const struct {
    TRunResult Run;
    std::string Failure;
  } cases[] = {
      {{TRunOutcome::Ended, 0, ""}, ""},
      {{TRunOutcome::Ended, 1, ""}, ""},  // a warning: the files are there
      {{TRunOutcome::Ended, 2, ""}, "7-Zip could not unpack the package (exit code 2)"},
      {{TRunOutcome::Ended, 255, ""}, "7-Zip could not unpack the package (exit code 255)"},
      {{TRunOutcome::Killed, 255, ""}, "7-Zip did not finish within 5 minutes and was stopped"},
      {{TRunOutcome::NotStarted, 0, ""}, "7-Zip could not be started"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnpackFailure(c.Run), c.Failure) << c.Run.ExitCode;
}

// The exit code alone sets the outcome: 0 installed, 1 restart needed, anything else failed. A
// report line of word, tab, error, tab, reason, ending in LF or CR LF, only fills in a failure.
// With exit 0 the stale "failed" line is ignored, a line without tabs falls back to the generic
// reason, and an error too big for 32 bits leaves WindowsError at 0 but keeps the reason.
TEST(InstallResults, DevconsExitCodeDecidesAndItsReportExplains) {
  const struct {
    TRunResult Run;
    TInstallOutcome Outcome;
    std::uint32_t Error;
    std::string Reason;
  } cases[] = {
      {{TRunOutcome::Ended, 0, "installed\t0\tDrivers installed for X.\n"}, TInstallOutcome::Installed, 0, ""},
      {{TRunOutcome::Ended, 1, "restart\t0\tDrivers installed for X; a restart is needed to finish.\n"},
       TInstallOutcome::RestartNeeded,
       0,
       ""},
      {{TRunOutcome::Ended, 2, "failed\t0\tno present device has the id X\n"},
       TInstallOutcome::Failed,
       0,
       "no present device has the id X"},
      {{TRunOutcome::Ended, 2, "failed\t3758096897\tThe hash for the file is not present (error 3758096897)\r\n"},
       TInstallOutcome::Failed,
       3758096897u,
       "The hash for the file is not present (error 3758096897)"},
      // no report, or a report that is not ours: the exit code alone
      {{TRunOutcome::Ended, 2, ""}, TInstallOutcome::Failed, 0, "devcon failed and gave no reason"},
      {{TRunOutcome::Ended, 2, "garbage"}, TInstallOutcome::Failed, 0, "devcon failed and gave no reason"},
      {{TRunOutcome::Ended, 2, "failed\t99999999999\tx"}, TInstallOutcome::Failed, 0, "x"},
      {{TRunOutcome::Ended, 0, "failed\t5\tstale"}, TInstallOutcome::Installed, 0, ""},
      {{TRunOutcome::Ended, 3221225477u, ""}, TInstallOutcome::Failed, 0, "devcon ended with exit code 3221225477"},
      {{TRunOutcome::Killed, 255, ""},
       TInstallOutcome::Failed,
       0,
       "devcon did not finish within 5 minutes and was stopped"},
      {{TRunOutcome::NotStarted, 0, ""}, TInstallOutcome::Failed, 0, "devcon could not be started"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so no field set by an earlier row can make a later one pass.
    TInfResult result;
    ReadDevconResult(c.Run, result);
    EXPECT_EQ(result.Outcome, c.Outcome) << c.Run.Report;
    EXPECT_EQ(result.WindowsError, c.Error) << c.Run.Report;
    EXPECT_EQ(result.Reason, c.Reason) << c.Run.Report;
  }
}

// The device uses the package driver when its INF after the run has the package INF's own name in
// any case, as Wine leaves it, or an oem name with digits that carries the package's version.
// Another INF with the same version, an oem name without digits, an empty name, or the old
// published name and version all count as not in use.
TEST(InstallResults, ADeviceUsesThePackagesDriverByNameOrPublishedNameAndVersion) {
  const TPackageDriver package{"keltousb.inf", "1.8.2.0"};
  const struct {
    TDriverFacts After;
    bool Uses;
  } cases[] = {
      {{"oem12.inf", "1.8.2.0", "8-30-2024", "Kelto"}, true},  // Windows: published name, the INF's version
      {{"OEM7.INF", "1.8.2.0", "", ""}, true},
      {{"oem12.inf", "1.0.0.12", "", ""}, false},  // the old driver is still in use
      {{"oem4.inf", "", "", ""}, false},
      {{"keltousb.inf", "1.0.0.12", "", ""}, true},  // Wine: the INF's own name, the old version left standing
      {{"KeltoUsb.inf", "", "", ""}, true},
      {{"usbxhci.inf", "1.8.2.0", "", ""}, false},  // another INF with the same version number
      {{"oemx.inf", "1.8.2.0", "", ""}, false},
      {{"", "1.8.2.0", "", ""}, false},
  };
  const TDriverFacts before{"oem4.inf", "1.0.0.12", "4-2-2013", "Kelto"};
  for (const auto& c : cases) EXPECT_EQ(UsesPackageDriver(before, c.After, package), c.Uses) << c.After.InfPath;
  // An INF without DriverVer: only a newly published INF tells.
  EXPECT_TRUE(UsesPackageDriver(before, {"oem12.inf", "9.9", "", ""}, {"x.inf", ""}));
  EXPECT_FALSE(UsesPackageDriver(before, {"oem4.inf", "1.0.0.12", "", ""}, {"x.inf", ""}));
}

// DriverVer is read only inside [Version], section and key matched in any case, spaces allowed
// around '='. The version is what follows the comma, without quotes or a trailing ';' comment; a
// value with no comma, a DriverVer in another section or an empty text all give an empty version.
TEST(InstallResults, TheDriverVersionComesFromTheVersionSection) {
  std::string utf16 = "\xFF\xFE";
  // Appends a zero byte after each ASCII character, giving little-endian UTF-16 behind the FF FE
  // mark, which must be read like the plain INF.
  for (char c : std::string("[Version]\r\nDriverVer=1/1/2020,2.0\r\n")) utf16 += {c, '\0'};
  const struct {
    std::string Inf, Version;
  } cases[] = {
      {"[Version]\r\nSignature=\"$Windows NT$\"\r\nDriverVer   = 08/30/2024,1.8.2.0\r\n", "1.8.2.0"},
      {"; c\n[version]\ndriverver=08/30/2024, \"3.1\" ; comment\n", "3.1"},
      {"\xEF\xBB\xBF[Version]\nDriverVer=1/1/2020,4.0\n", "4.0"},
      {"[Strings]\nDriverVer=1/1/2020,9.9\n[Version]\nClass=Net\n", ""},
      {"[Version]\nDriverVer=1/1/2020\n", ""},
      {"", ""},
      {utf16, "2.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(InfDriverVersion(c.Inf), c.Version) << c.Inf;
}

// Every result carries the hardware id PCI\VEN_FEED, which is why the trace line in the long-list
// test ends with it.
TInfResult Result(TInstallOutcome outcome, std::string device, std::string reason = {}) {
  TInfResult result;
  result.Outcome = outcome;
  result.Device = std::move(device);
  result.HardwareId = "PCI\\VEN_FEED";
  result.Reason = std::move(reason);
  return result;
}

// AllInstalled is true only when each result is Installed or RestartNeeded, so an empty list
// counts as all installed. The not-installed message counts the rest, with "was" for one and
// "were" otherwise; the reboot question counts the installed ones, adds the restart sentence when
// any needs a restart, and is empty when none was installed.
TEST(InstallMessages, EveryOutcomeKindGetsItsText) {
  using O = TInstallOutcome;
  const struct {
    std::vector<TInfResult> Results;
    bool All;
    std::string Message, Question;
  } cases[] = {
      {{}, true, "", "Drivers are installed. Do you want to reboot?"},
      {{Result(O::Installed, "A"), Result(O::Installed, "B")},
       true,
       "",
       "Drivers are installed. Do you want to reboot?"},
      {{Result(O::Installed, "A"), Result(O::RestartNeeded, "B")},
       true,
       "",
       "Drivers are installed. Windows must restart to finish installing them. Do you want to reboot?"},
      {{Result(O::Installed, "Net"), Result(O::Failed, "Card", "no present device has the id X"),
        Result(O::UnpackFailed, "PCI\\VEN_2", "7-Zip could not unpack the package (exit code 2)")},
       false,
       "2 of 3 drivers were not installed: Card (no present device has the id X); PCI\\VEN_2 (7-Zip could not unpack "
       "the package (exit code 2)). Please leave your feedback on results.",
       "1 of 3 drivers is installed. Do you want to reboot?"},
      {{Result(O::RestartNeeded, "A"), Result(O::Skipped, "B", "its INF path leads out of the package"),
        Result(O::Installed, "C")},
       false,
       "1 of 3 drivers was not installed: B (its INF path leads out of the package). Please leave your feedback on "
       "results.",
       "2 of 3 drivers are installed. Windows must restart to finish installing them. Do you want to reboot?"},
      {{Result(O::ToolRefused, "A", "changed tool"), Result(O::PackageRefused, "B", "bad signature")},
       false,
       "2 of 2 drivers were not installed: A (changed tool); B (bad signature). Please leave your feedback on results.",
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AllInstalled(c.Results), c.All) << c.Message;
    if (!c.All) {
      EXPECT_EQ(NotInstalledMessage(c.Results), c.Message);
    }
    EXPECT_EQ(RebootQuestion(c.Results), c.Question) << c.Message;
  }
}

// Twelve long entries overflow the balloon, so the message is cut to exactly kBalloonTextLimit
// characters and closes with "..." before the feedback sentence. NotInstalledLines keeps one uncut
// line per result: device and reason, outcome word, hardware id, "no INF" for an empty INF path,
// then an empty last field.
TEST(InstallMessages, ALongListIsCutToFitTheBalloonAndTheTraceKeepsAll) {
  std::vector<TInfResult> results;
  for (int i = 0; i < 12; ++i)
    results.push_back(Result(TInstallOutcome::Failed, "Device number " + std::to_string(i), "a long reason here"));
  const std::string message = NotInstalledMessage(results);
  EXPECT_EQ(message.size(), kBalloonTextLimit);
  EXPECT_THAT(message, ::testing::StartsWith("12 of 12 drivers were not installed: Device number 0 (a long reason"));
  EXPECT_THAT(message, ::testing::EndsWith("... Please leave your feedback on results."));
  const std::vector<std::string> lines = NotInstalledLines(results);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[11], "Device number 11 (a long reason here): failed, PCI\\VEN_FEED, no INF, ");
}

}  // namespace
}  // namespace kelto
