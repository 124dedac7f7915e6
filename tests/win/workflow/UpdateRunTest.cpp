// A whole driver search session under Wine with the real pieces: the agent's transport against loopback
// HTTP and FTP peers, the carried 7-Zip and devcon written from this executable's resources, tool runs through the
// shell, devices in Wine's registry, and the browser pages caught by a recorder behind Wine's browser hook.

#include "FtpPeer.h"
#include "HttpPeer.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/win32/app/Win32Registry.h"
#include "platform/win32/devices/Win32DeviceInstaller.h"
#include "platform/win32/workflow/Win32FileHolder.h"
#include "platform/win32/workflow/Win32RestorePoint.h"
#include "platform/win32/workflow/Win32FolderSecurity.h"
#include "platform/win32/workflow/Win32SignatureVerifier.h"
#include "platform/win32/workflow/Win32ProcessRunner.h"
#include "platform/win32/workflow/Win32ToolResources.h"
#include "platform/win32/app/Win32Shell.h"
#include "protocol/RequestTransport.h"
#include "protocol/XmlRpc.h"
#include "fakes/FakeWorkflowPorts.h"
#include "win/support/TestDevices.h"
#include "workflow/DeviceDriverReader.h"
#include "workflow/DriverWorkflow.h"
#include "workflow/UpdateRecord.h"
#include "support/TestFiles.h"

namespace kelto {
namespace {

using test::ReadFile;

using namespace kelto::test;
using namespace kelto::fakes;
using ::testing::HasSubstr;

// Builds one XML-RPC struct member; the value must already carry its type tag.
std::string Member(const std::string& name, const std::string& value) {
  return "<member><name>" + name + "</name><value>" + value + "</value></member>";
}

// Wraps members in a methodResponse with one struct parameter; an empty member string gives an
// empty struct.
std::string Reply(const std::string& members) {
  return "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>" + members +
         "</struct></value></param></params></methodResponse>";
}

// Report bodies arrive compressed; an empty body is returned as it is, without being inflated.
std::string Inflated(const std::string& body) {
  return body.empty() ? body : Inflate(body);
}

// One package entry: address, size in bytes, the hardware id it matches and a one-item INF list,
// e.g. "drivers\\kelto_zip.inf" as a path inside the package.
std::string PackageValue(const std::string& url, size_t size, const std::string& id, const std::string& inf) {
  return "<value><struct>" + Member("url", "<string>" + url + "</string>") +
         Member("size", "<i4>" + std::to_string(size) + "</i4>") +
         Member("matchingDeviceId", "<string>" + id + "</string>") +
         Member("inf", "<array><data><value><string>" + inf + "</string></value></data></array>") + "</struct></value>";
}

// Points Wine's browser hook at the recorder for the test's life, and gives the old setting back.
class TBrowserRecorder {
 public:
  TBrowserRecorder() {
    // The old log is removed first, so Opened sees only the pages of this test.
    DeleteFileA(WindowsPath(KELTO_BROWSER_LOG).c_str());
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\WineBrowser", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                    nullptr);
    char old[1024] = {};
    // One byte short of the buffer, so the text read keeps a terminating zero even if the stored
    // value has none.
    DWORD size = sizeof old - 1;
    hadOld_ =
        RegQueryValueExA(key_, "Browsers", nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
    old_ = old;
    const std::string recorder = KELTO_BROWSER_RECORDER;
    // The size includes the terminating zero.
    RegSetValueExA(key_, "Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(recorder.c_str()),
                   static_cast<DWORD>(recorder.size() + 1));
  }
  ~TBrowserRecorder() {
    // Restores the earlier value, or removes the value if there was none.
    if (hadOld_)
      RegSetValueExA(key_, "Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(old_.c_str()),
                     static_cast<DWORD>(old_.size() + 1));
    else
      RegDeleteValueA(key_, "Browsers");
    RegCloseKey(key_);
  }
  // The addresses opened so far, waiting up to 30 s for the expected count.
  std::vector<std::string> Opened(size_t expected) const {
    std::vector<std::string> lines;
    // Up to 300 polls of 100 ms; the log is read again each time, and whatever it holds is
    // returned even when fewer lines than expected have arrived.
    for (int wait = 0; wait < 300; ++wait) {
      lines.clear();
      std::ifstream in(WindowsPath(KELTO_BROWSER_LOG));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return lines;
  }

 private:
  HKEY key_ = nullptr;
  bool hadOld_ = false;
  std::string old_;
};

// The real shell opens the pages; the restart question is answered No, as a user pressing Enter would.
struct TAnsweringShell : IShell {
  win32::TWin32Shell shell;
  std::vector<std::string> Questions;
  void Open(const std::string& target) override { shell.Open(target); }
  TDialogResult MessageBox(const std::string& text, const std::string& caption, TDialogButtons, TDialogIcon,
                           TDialogDefault, TDialogModality) override {
    // Each question is recorded as caption|text, which is what the tests compare.
    Questions.push_back(caption + "|" + text);
    // Always No, so the rebooter is never asked to reboot.
    return TDialogResult::No;
  }
};

// The workflow with Windows' own pieces: transport, shell, tools, runner, device reader, System Restore.
struct TWineRun {
  explicit TWineRun(const std::string& serviceUrl) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // A temporary folder with a space in its name.
    const std::string tempFolder = std::string(temp) + "Kelto run test\\";
    CreateDirectoryA(tempFolder.c_str(), nullptr);
    root = tempFolder + "Keltoagent\\";
    // The working folders all lie under this temporary folder.
    folders = {tempFolder, root + "Download\\", root + "Package\\", root + "Tools\\"};
    state.FServiceUrl = serviceUrl;
    state.FSystemId = "{RUN-SYSTEM}";
    state.FRequestDocument = std::make_shared<XmlDocument>(XmlDocument::NewCall());
    // The call document carries the system id before the workflow sends it.
    AddSystemId(BeginCall(*state.FRequestDocument, "kelto.checkDrivers"), state.FSystemId);
    // SetupAPI is loaded here, before the workflow reads or installs any device.
    installer.LoadSetupApi();
  }
  void CheckDrivers() { workflow.CheckDrivers(); }

  std::string root;
  TAgentFolders folders;
  TAgentState state;
  TTransport transport;
  TAnsweringShell shell;
  FakeStatus status;
  FakeWindow window;
  FakeProgressView progress;
  win32::TWin32ToolResources tools;
  win32::TWin32ProcessRunner runner;
  FakeRebooter rebooter;
  // Package signatures are checked in the end-to-end run; these packages are built here, unsigned.
  win32::TWin32SignatureVerifier noPackageKey{std::string()};
  win32::TWin32FileHolder files;
  win32::TWin32FolderSecurity security;
  win32::TWin32DeviceInstaller installer;
  win32::TWin32Registry registry;
  TDeviceDriverReader drivers{installer, registry};
  win32::TWin32RestorePoint restorePoint;
  FakeRunLog log;
  // Declared last, because it holds references to every port above.
  TDriverWorkflow workflow{state, folders,
                           TDriverWorkflowPorts{transport, shell, status, window, progress, tools, runner, rebooter,
                                                noPackageKey, files, security, drivers, restorePoint, log, registry},
                           DevconResourceName(sizeof(void*) == 8, false)};
};

TEST(UpdateRun, InstallsTheSelectedPackagesAndAsksForFeedback) {
  // Two root devices are created with the hardware ids that the packages match.
  const TTestDevice zipTestDevice("KELTORUNZIP", "ROOT\\KELTO_RUN_ZIP");
  const std::string& zipDevice = zipTestDevice.Id();
  const TTestDevice cabTestDevice("KELTORUNCAB", "ROOT\\KELTO_RUN_CAB");
  const std::string& cabDevice = cabTestDevice.Id();
  ASSERT_FALSE(zipDevice.empty());
  ASSERT_FALSE(cabDevice.empty());
  const std::string zip = ReadFile(WindowsPath(KELTO_TEST_ZIP));
  const std::string cab = ReadFile(WindowsPath(KELTO_TEST_CAB));
  ASSERT_FALSE(zip.empty());
  ASSERT_FALSE(cab.empty());

  // The cab is served over FTP and the zip over HTTP, so one run uses both downloads.
  TFtpPeer ftp({{"package.cab", cab}});
  std::vector<std::string> paths;
  std::string base, report;
  // base is read only when a request arrives, after it has been set below.
  THttpPeer peer([&](const THttpPeer::TRequest& request) -> std::optional<std::string> {
    paths.push_back(request.Method + " " + request.Path);
    if (request.Path == "/xmlsearch/checkdrivers") return Reply(Member("sessionId", "<string>S-RUN</string>"));
    if (request.Path == "/xmlsearch/updatedrivers")
      return Reply(
          Member("files",
                 "<array><data>" +
                     PackageValue(base + "/files/zip", zip.size(), "ROOT\\KELTO_RUN_ZIP", "drivers\\kelto_zip.inf") +
                     PackageValue(ftp.BaseUrl() + "/package.cab", cab.size(), "ROOT\\KELTO_RUN_CAB", "kelto_cab.inf") +
                     "</data></array>"));
    if (request.Path == "/files/zip") return zip;
    if (request.Path == "/xmlsearch/reportresults") report = Inflated(request.Body);
    // The report call gets a 404 here, so the run logs that the report was not taken.
    return std::nullopt;  // a service that does not know the report
  });
  base = peer.BaseUrl();
  TBrowserRecorder browser;

  TWineRun run(base);
  const TAgentFolders& folders = run.folders;
  run.CheckDrivers();

  // The FTP download is absent here because it goes to the FTP peer.
  EXPECT_THAT(paths, ::testing::ElementsAre("POST /xmlsearch/checkdrivers", "POST /xmlsearch/updatedrivers",
                                            "GET /files/zip", "POST /xmlsearch/reportresults"));
  EXPECT_THAT(ftp.Commands(), ::testing::Contains("RETR package.cab"));
  // Downloads are named by their place in the list and their kind: the first is 0.zip, the second
  // 1.cab.
  EXPECT_EQ(ReadFile(folders.DownloadFolder + "0.zip"), zip);
  EXPECT_EQ(ReadFile(folders.DownloadFolder + "1.cab"), cab);
  EXPECT_EQ(ReadFile(folders.ToolsFolder + "devcon.exe"), run.tools.Tool("DEVCON64"));
  EXPECT_FALSE(FileExists(folders.PackageFolder));
  EXPECT_FALSE(FileExists(folders.ToolsFolder + "devcon.result")) << "read and removed";
  // The working folders were held for the run only.
  const std::string work = run.root.substr(0, run.root.size() - 1);
  // The move succeeds only if nothing still holds the folder open; it is moved back at once.
  EXPECT_TRUE(MoveFileA(work.c_str(), (work + " moved").c_str()));
  MoveFileA((work + " moved").c_str(), work.c_str());

  EXPECT_EQ(DriverValue(zipDevice, "InfSection"), "KeltoInstall");
  EXPECT_EQ(DriverValue(zipDevice, "KeltoPackage"), "zip");
  EXPECT_EQ(DeviceDescription(zipDevice), "Kelto ZIP Package Device");
  EXPECT_EQ(DriverValue(cabDevice, "KeltoPackage"), "cab");
  EXPECT_EQ(DeviceDescription(cabDevice), "Kelto CAB Package Device");
  EXPECT_TRUE(FileExists(SystemInfFolder() + "kelto_zip.inf"));
  EXPECT_TRUE(FileExists(SystemInfFolder() + "kelto_cab.inf"));

  EXPECT_EQ(run.progress.Hints.back(), "Downloading... current: 100% / all: 100%");
  EXPECT_FALSE(run.progress.Visible);
  // The status text, then two numbers taken by the fake status, joined with "|".
  EXPECT_EQ(run.status.Messages.back(), "Drivers successfully updated. Please leave your feedback on results.|2000|2");
  EXPECT_THAT(run.shell.Questions,
              ::testing::ElementsAre("Confirmation|Drivers are installed. Do you want to reboot?"));
  EXPECT_EQ(run.rebooter.Reboots, 0);
  // The search page opens before the feedback page, both under the session id from checkdrivers.
  EXPECT_THAT(browser.Opened(2), ::testing::ElementsAre(base + "/driversearch/id/S-RUN", base + "/feedback/id/S-RUN"));

  // Read back through the device property reader: Wine records the INF under its own name.
  EXPECT_THAT(run.log.Lines, ::testing::Contains(::testing::StartsWith(
                                 "install-result|installed|ROOT\\KELTO_RUN_ZIP|drivers\\kelto_zip.inf|0||no driver|"
                                 "kelto_zip.inf|")));
  EXPECT_THAT(run.log.Lines,
              ::testing::Contains(::testing::StartsWith(
                  "install-result|installed|ROOT\\KELTO_RUN_CAB|kelto_cab.inf|0||no driver|kelto_cab.inf|")));
  // Wine's System Restore refuses every point: the run goes on and says so.
  EXPECT_THAT(run.log.Lines, ::testing::Contains("restore-point|not made|System Restore made no restore point and gave "
                                                 "no reason"));
  // The report still records the run even though the service rejected it.
  EXPECT_THAT(report, HasSubstr("<boolean>0</boolean>"));
  // What the devices used before is kept where only administrators write, for undoing the update.
  const std::vector<TUpdatedDevice> record = TUpdateRecord(run.registry).Load();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0].HardwareId, "ROOT\\KELTO_RUN_ZIP");
  EXPECT_EQ(record[0].Installed.InfPath, "kelto_zip.inf");
  EXPECT_THAT(report, HasSubstr("<methodName>kelto.reportResults</methodName>"));
  EXPECT_THAT(run.log.Lines, ::testing::Contains("report|not taken|Error parsing response from server"));
}

// One archive 7-Zip cannot open, one INF for a device that is not there, one INF that installs.
TEST(UpdateRun, TellsWhichDriversWereNotInstalledAndWhy) {
  const TTestDevice zipTestDevice("KELTOFAILZIP", "ROOT\\KELTO_RUN_ZIP");
  ASSERT_FALSE(zipTestDevice.Id().empty());
  const std::string zip = ReadFile(WindowsPath(KELTO_TEST_ZIP));
  // Starts with the zip signature bytes but holds no archive, so 7-Zip fails on it.
  const std::string corrupt = "PK\x03\x04 this is no archive";
  std::string base, report;
  THttpPeer peer([&](const THttpPeer::TRequest& request) -> std::optional<std::string> {
    if (request.Path == "/xmlsearch/checkdrivers") return Reply(Member("sessionId", "<string>S-FAIL</string>"));
    if (request.Path == "/xmlsearch/updatedrivers")
      return Reply(
          Member("files",
                 "<array><data>" +
                     PackageValue(base + "/files/zip", zip.size(), "ROOT\\KELTO_RUN_ZIP", "drivers\\kelto_zip.inf") +
                     PackageValue(base + "/files/corrupt", corrupt.size(), "ROOT\\KELTO_RUN_ZIP", "x.inf") +
                     PackageValue(base + "/files/nobody", zip.size(), "ROOT\\KELTO_NOBODY", "drivers\\kelto_zip.inf") +
                     "</data></array>"));
    if (request.Path == "/files/zip" || request.Path == "/files/nobody") return zip;
    if (request.Path == "/files/corrupt") return corrupt;
    if (request.Path == "/xmlsearch/reportresults") {
      report = Inflated(request.Body);
      // An empty struct reply, so this time the report is taken.
      return Reply("");
    }
    return std::nullopt;
  });
  base = peer.BaseUrl();
  TBrowserRecorder browser;
  TWineRun run(base);
  run.CheckDrivers();

  // Failures are listed in package order; the corrupt package's device is named by its description
  // because the zip package installed first.
  EXPECT_EQ(
      run.status.Messages.back(),
      // the zip package installed first and named the device
      "2 of 3 drivers were not installed: Kelto ZIP Package Device (7-Zip could not unpack the package (exit code "
      "2)); "
      "ROOT\\KELTO_NOBODY (no present device has the id ROOT\\KELTO_NOBODY). Please leave your feedback on "
      "results.|10000|3");
  EXPECT_THAT(run.shell.Questions,
              ::testing::ElementsAre("Confirmation|1 of 3 drivers is installed. Do you want to reboot?"));
  EXPECT_THAT(browser.Opened(2),
              ::testing::ElementsAre(base + "/driversearch/id/S-FAIL", base + "/feedback/id/S-FAIL"));
  // One outcome each for installed, unpack failure and no present device.
  for (const char* outcome :
       {"<string>installed</string>", "<string>unpack-failed</string>", "<string>failed</string>"})
    EXPECT_THAT(report, HasSubstr(outcome));
  EXPECT_THAT(report, HasSubstr("<string>no present device has the id ROOT\\KELTO_NOBODY</string>"));
  EXPECT_THAT(run.log.Lines, ::testing::Contains("report|taken|"));
}

// The device had a driver of its own before the update; undoing the update brings that one back. Wine has no rollback
// of its own (its DiRollbackDriver is an unimplemented stub), so devcon installs the previous INF again.
TEST(UpdateRun, UndoBringsThePreviousDriverBackAndClearsTheRecord) {
  const TTestDevice device("KELTOUNDO", "ROOT\\KELTO_RUN_ZIP");
  ASSERT_FALSE(device.Id().empty());
  const std::string zip = ReadFile(WindowsPath(KELTO_TEST_ZIP));
  std::vector<std::string> paths;
  std::string base, report;
  THttpPeer peer([&](const THttpPeer::TRequest& request) -> std::optional<std::string> {
    paths.push_back(request.Path);
    if (request.Path == "/xmlsearch/checkdrivers") return Reply(Member("sessionId", "<string>S-UNDO</string>"));
    if (request.Path == "/xmlsearch/updatedrivers")
      return Reply(Member(
          "files", "<array><data>" +
                       PackageValue(base + "/files/zip", zip.size(), "ROOT\\KELTO_RUN_ZIP", "drivers\\kelto_zip.inf") +
                       "</data></array>"));
    if (request.Path == "/files/zip") return zip;
    if (request.Path == "/xmlsearch/reportresults") report = Inflated(request.Body);
    return std::nullopt;
  });
  base = peer.BaseUrl();
  TBrowserRecorder browser;
  TWineRun run(base);

  // The driver the device has before: installed by our devcon from an INF of its own.
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string folder = std::string(temp) + "kelto undo test\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string devcon = folder + "devcon.exe";
  // A devcon of this run's tools, written to a folder of its own to install the earlier driver.
  std::ofstream(devcon, std::ios::binary) << run.tools.Tool("DEVCON64");
  std::string older = ReadFile(WindowsPath(KELTO_TEST_ZIP_INF));
  // Replaces the five characters of "zip" with its quotes by "older", so KeltoPackage shows which
  // driver is installed; an INF without that text would make replace throw std::out_of_range.
  older.replace(older.find("\"zip\""), 5, "\"older\"");
  std::ofstream(folder + "kelto_undo_old.inf", std::ios::binary) << older;
  ASSERT_EQ(
      run.runner.RunHidden(devcon, "update \"" + folder + "kelto_undo_old.inf\" ROOT\\KELTO_RUN_ZIP", folder, 60000, "")
          .ExitCode,
      0u);
  ASSERT_EQ(DriverValue(device.Id(), "KeltoPackage"), "older");

  // Starts from an empty record, so the availability of undo depends only on this run.
  TUpdateRecord(run.registry).Clear();  // an earlier test's run left its record in the prefix
  EXPECT_FALSE(run.workflow.UndoAvailable());
  run.CheckDrivers();
  // The update replaces the older driver with the zip package's.
  ASSERT_EQ(DriverValue(device.Id(), "KeltoPackage"), "zip");
  ASSERT_TRUE(run.workflow.UndoAvailable());

  // Cleared so that only the undo's report is checked below.
  report.clear();
  run.workflow.UndoLastUpdate();
  EXPECT_EQ(DriverValue(device.Id(), "KeltoPackage"), "older");
  // The earlier INF is back under the name it was installed from.
  EXPECT_EQ(DriverValue(device.Id(), "InfPath"), "kelto_undo_old.inf");
  EXPECT_EQ(run.status.Messages.back(), "The last driver update was undone.|2000|2");
  EXPECT_FALSE(run.workflow.UndoAvailable()) << "the record is cleared";
  EXPECT_THAT(report, HasSubstr("<string>rollback</string>"));
  EXPECT_THAT(report, HasSubstr("<string>installed</string>"));
  // The undo ends by reporting its results to the service.
  EXPECT_EQ(paths.back(), "/xmlsearch/reportresults");
}

}  // namespace
}  // namespace kelto
