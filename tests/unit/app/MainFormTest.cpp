/*
 * Tests the main form's start-up, tray commands and shutdown against faked ports. The fixture
 * wires a fake registry, shell, tray, window, process, transport and logon start, plus one
 * recording parts fake, into a TMainForm. Each test seeds the fakes, calls an entry point such as
 * DoCreate, FormCreate, a click handler, WmCheck or FormClose, then checks what the fakes
 * recorded. calls keeps subsystem calls in order, and errors keeps exceptions passed to
 * application.OnException. Cases that need another start-up build a TMainForm of their own,
 * sharing the fixture's registry or process where state must carry over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "app/MainForm.h"
#include "app/ServiceAddresses.h"
#include "ports/Settings.h"
#include "fakes/FakeLogonStart.h"
#include "fakes/FakeMainFormParts.h"
#include "fakes/FakeRegistry.h"
#include "fakes/FakeShellHost.h"
#include "fakes/FakeTrayView.h"

namespace kelto {
namespace {

constexpr auto CU = TRegistryRoot::CurrentUser;
constexpr auto LM = TRegistryRoot::LocalMachine;

// A machine with an elevated process and nothing stored yet; the form under test with every port faked and the
// subsystems it drives recording their calls.
class MainFormTest : public ::testing::Test {
 protected:
  // The device class key exists under LocalMachine, so the form counts as elevated unless a test
  // removes it or makes it read-only.
  MainFormTest() {
    registry.Keys[{LM, kDeviceClassKey}];
    application.Title = kApplicationTitle;
    // Exceptions that reach the application handler are kept as messages for the tests to compare.
    application.OnException = [this](std::exception_ptr e) { errors.push_back(TApplication::ExceptionMessage(e)); };
    window.Calls = &calls;
  }

  const TRegistryValue* Value(TRegistryRoot root, const std::string& key, const std::string& name) {
    return registry.Find(root, key, name);
  }

  fakes::FakeRegistry registry;
  fakes::FakeShell shell;
  fakes::FakeTrayView tray;
  fakes::FakeMainWindow window;
  fakes::FakeProcess process;
  fakes::FakeTransport transport;
  fakes::FakeLogonStart logonStart;
  TApplication application;
  std::vector<std::string> calls;
  std::vector<std::string> errors;
  TAgentState state;
  TAgentFolders folders;
  // One fake plays all four parts roles and appends each call to calls.
  fakes::FakeMainFormParts parts{calls};
  TMainFormParts Parts() { return {parts, parts, parts, parts}; }
  // Declared after every port it refers to, so members initialise in declaration order and those
  // ports exist before the form is built.
  TMainForm form{state, folders,
                 TMainFormPorts{registry, shell, tray, window, process, transport, application, logonStart}, Parts()};
};

// A full DoCreate with nothing stored yet: the parts start in the order below, and a new
// 32-character lowercase hex system id is written under the agent key. Autorun defaults to 1 and
// is registered through logon start rather than the Run value. The test-site switch defaults to 0.
TEST_F(MainFormTest, FirstStartOnAnEmptyRegistry) {
  form.DoCreate();

  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(window.Caption, "Kelto Agent");
  EXPECT_TRUE(window.DoubleBuffered);
  EXPECT_EQ(calls, (std::vector<std::string>{"LoadSetupApi", "CreateDeviceHelper", "InitIconImageList", "InitImageList",
                                             "InitDeviceList", "FillDeviceList"}));

  EXPECT_TRUE(std::regex_match(form.State().FSystemId, std::regex("[0-9a-f]{32}")));
  const TRegistryValue* systemId = Value(LM, kAgentKey, "SystemID");
  ASSERT_NE(systemId, nullptr);
  EXPECT_EQ(systemId->Type, TRegistryDataType::String);
  EXPECT_EQ(systemId->Text, form.State().FSystemId);
  EXPECT_FALSE(registry.HasKey(LM, kDriverKey));

  const TRegistryValue* autorun = Value(CU, kAgentKey, "Autorun");
  ASSERT_NE(autorun, nullptr);
  EXPECT_EQ(autorun->Type, TRegistryDataType::Integer);
  EXPECT_EQ(autorun->Integer, 1u);
  // The fake records the executable and its parameters joined by '|'.
  EXPECT_EQ(logonStart.Registered, "C:\\Program Files\\Kelto\\KeltoAgent.exe|/autorun");
  EXPECT_EQ(Value(CU, kRunKey, "KeltoAgent"), nullptr);
  const TRegistryValue* testSite = Value(CU, kAgentKey, "ConnectToTestSite");
  ASSERT_NE(testSite, nullptr);
  EXPECT_EQ(testSite->Type, TRegistryDataType::Integer);
  EXPECT_EQ(testSite->Integer, 0u);
  EXPECT_EQ(form.State().FServiceUrl, ProductionServiceUrl());

  EXPECT_EQ(form.Folders().DownloadFolder, "C:\\Users\\u\\AppData\\Local\\Temp\\Keltoagent\\Download\\");
  EXPECT_FALSE(application.ShowMainForm);
  // With no parameters, start-up posts "check" so drivers are checked right away.
  EXPECT_EQ(window.Posted, (std::vector<std::string>{"check"}));
  EXPECT_TRUE(tray.Balloons.empty());
  EXPECT_TRUE(shell.Boxes.empty());
  EXPECT_EQ(transport.Calls, 0);
}

// An id found only under the driver key is read through one read-only open and copied to the agent
// key. process.Log stays empty, so no new GUID is made.
TEST_F(MainFormTest, SystemIdOnlyUnderTheDriverKeyIsCopied) {
  registry.SetString(LM, kDriverKey, "SystemID", "DriverId-1");
  form.FormCreate();
  EXPECT_EQ(form.State().FSystemId, "DriverId-1");
  EXPECT_EQ(Value(LM, kAgentKey, "SystemID")->Text, "DriverId-1");
  EXPECT_EQ(registry.ReadOnlyOpens.count({LM, kDriverKey}), 1u);
  EXPECT_TRUE(process.Log.empty());
}

// With both ids present the agent's wins. With the CurrentUser keys denied as well, no write
// happens at all.
TEST_F(MainFormTest, SystemIdUnderBothKeysTakesTheAgentsAndWritesNothing) {
  registry.SetString(LM, kDriverKey, "SystemID", "DriverId-1");
  registry.SetString(LM, kAgentKey, "SystemID", "AgentId-2");
  registry.Denied.insert({CU, kAgentKey});
  registry.Denied.insert({CU, kRunKey});
  form.FormCreate();
  EXPECT_EQ(form.State().FSystemId, "AgentId-2");
  EXPECT_EQ(Value(LM, kAgentKey, "SystemID")->Text, "AgentId-2");
  EXPECT_EQ(registry.Writes, 0);
}

// With every key denied, start-up still finishes: no id, the production service and "check"
// posted.
TEST_F(MainFormTest, UnopenableKeysAreSkippedAndLeaveTheProductionService) {
  registry.Denied = {{LM, kAgentKey}, {LM, kDriverKey}, {CU, kAgentKey}, {CU, kRunKey}};
  form.FormCreate();
  EXPECT_EQ(form.State().FSystemId, "");
  EXPECT_EQ(form.State().FServiceUrl, ProductionServiceUrl());
  EXPECT_EQ(registry.Writes, 0);
  EXPECT_EQ(window.Posted, (std::vector<std::string>{"check"}));
}

// Only the first parameter counts, and "/autorun" is matched without regard to case. A quiet start
// shows a 2000 ms balloon and sets the hint without posting. Any other start posts "check".
TEST_F(MainFormTest, FirstParameterDecidesBetweenTrayWaitAndUpdate) {
  struct Case {
    std::vector<std::string> Params;
    bool Quiet;
  };
  for (const Case& c : {Case{{"/AutoRun"}, true}, Case{{"/autorun"}, true}, Case{{"/x", "/autorun"}, false},
                        Case{{"/other"}, false}, Case{{}, false}}) {
    // Fresh tray and window per case, while process and registry carry over.
    fakes::FakeTrayView caseTray;
    fakes::FakeMainWindow caseWindow;
    process.Params = c.Params;
    TAgentState caseFormState;
    TAgentFolders caseFormFolders;
    TMainForm caseForm{
        caseFormState, caseFormFolders,
        TMainFormPorts{registry, shell, caseTray, caseWindow, process, transport, application, logonStart}, Parts()};
    caseForm.FormCreate();
    const std::string label = c.Params.empty() ? "(none)" : c.Params[0];
    if (c.Quiet) {
      ASSERT_EQ(caseTray.Balloons.size(), 1u) << label;
      EXPECT_EQ(caseTray.Balloons[0].Title, "Information");
      EXPECT_EQ(caseTray.Balloons[0].Text, "Double click the icon to update drivers");
      EXPECT_EQ(caseTray.Balloons[0].TimeoutMs, 2000);
      EXPECT_EQ(caseTray.CurrentHint, "Double click the icon to update drivers");
      EXPECT_TRUE(caseWindow.Posted.empty()) << label;
    } else {
      EXPECT_TRUE(caseTray.Balloons.empty()) << label;
      EXPECT_EQ(caseWindow.Posted, (std::vector<std::string>{"check"})) << label;
    }
  }
}

TEST_F(MainFormTest, InstallerCopyRenamesItselfAndStartsTheAgent) {
  // Runs twice: once with no agent executable beside the installer, and once with one, which must
  // be deleted before the rename.
  for (const bool existing : {false, true}) {
    fakes::FakeProcess installer;
    installer.Exe = "C:\\Down loads\\Keltoinstaller.exe";
    installer.Params = {"/autorun"};
    if (existing) installer.Files["C:\\Down loads\\Keltoagent.exe"] = true;
    registry.Keys.erase({LM, kDeviceClassKey});  // neither the admin check nor the switch is looked at
    fakes::FakeTrayView caseTray;
    fakes::FakeMainWindow caseWindow;
    fakes::FakeShell caseShell;
    TAgentState caseFormState;
    TAgentFolders caseFormFolders;
    TMainForm caseForm{
        caseFormState, caseFormFolders,
        TMainFormPorts{registry, caseShell, caseTray, caseWindow, installer, transport, application, logonStart},
        Parts()};
    // The new copy may only start once the guard is released and the old window's close is queued.
    fakes::FakeEventLog log;
    caseShell.EventLog = &log;
    std::vector<std::string> doneWhenStarted, postedWhenStarted;
    // The event fires when the shell starts the new copy. The snapshots taken then show what had
    // already happened by that moment.
    log.OnEvent = [&](const std::string&) {
      doneWhenStarted = installer.Log;
      postedWhenStarted = caseWindow.Posted;
    };
    caseForm.FormCreate();
    EXPECT_EQ(doneWhenStarted.back(), "ReleaseGuard");
    EXPECT_EQ(postedWhenStarted, (std::vector<std::string>{"close"}));

    std::vector<std::string> expected = {"Rename C:\\Down loads\\Keltoinstaller.exe -> C:\\Down loads\\Keltoagent.exe",
                                         "Sleep 1000", "ReleaseGuard"};
    if (existing) expected.insert(expected.begin(), "Delete C:\\Down loads\\Keltoagent.exe");
    // GUID creation is removed from the log, so that only the rename sequence is compared.
    std::erase(installer.Log, "CreateGuid");
    EXPECT_EQ(installer.Log, expected) << existing;
    ASSERT_EQ(caseTray.Balloons.size(), 1u);
    EXPECT_EQ(caseTray.Balloons[0].Text, "The software is restarted.");
    EXPECT_EQ(caseTray.Balloons[0].Title, "Information");
    EXPECT_EQ(caseWindow.Posted, (std::vector<std::string>{"close"}));
    EXPECT_EQ(caseShell.Opened, (std::vector<std::string>{"C:\\Down loads\\Keltoagent.exe"}));
    EXPECT_TRUE(caseShell.Boxes.empty());
  }
}

TEST_F(MainFormTest, InstallerMatchIsCaseSensitive) {
  process.Exe = "C:\\Down loads\\KeltoInstaller.exe";
  form.FormCreate();
  EXPECT_TRUE(shell.Opened.empty());
  EXPECT_EQ(window.Posted, (std::vector<std::string>{"check"}));
  // rfind with position 0 only matches at the start, which makes it a prefix test.
  for (const auto& entry : process.Log) EXPECT_EQ(entry.rfind("Rename", 0), std::string::npos);
}

// Without the class key the form shows the error box and posts "close", even with "/autorun". No
// balloon is shown and no exception reaches the application.
TEST_F(MainFormTest, NotElevatedShowsTheErrorBoxAndCloses) {
  registry.Keys.erase({LM, kDeviceClassKey});
  registry.Denied = {{LM, kAgentKey}, {LM, kDriverKey}, {LM, kDeviceClassKey}};
  process.Params = {"/autorun"};
  form.DoCreate();
  EXPECT_EQ(shell.Boxes,
            (std::vector<std::string>{"Error|Must have administrator privileges to run this program|0|16|0|0"}));
  EXPECT_EQ(window.Posted, (std::vector<std::string>{"close"}));
  EXPECT_TRUE(tray.Balloons.empty());
  EXPECT_EQ(form.State().FSystemId, "");
  EXPECT_TRUE(errors.empty());
}

// Reading alone is not enough: a read-only class key makes IsAdmin false, and FormCreate then
// shows the same error box.
TEST_F(MainFormTest, IsAdminNeedsTheClassKeyForWriting) {
  EXPECT_TRUE(form.IsAdmin());
  registry.ReadOnly = {{LM, kDeviceClassKey}};  // what a user who is not elevated gets
  EXPECT_FALSE(form.IsAdmin());
  form.FormCreate();
  EXPECT_EQ(shell.Boxes,
            (std::vector<std::string>{"Error|Must have administrator privileges to run this program|0|16|0|0"}));
}

// Each command's visible effect is folded into one string. Start with Windows goes from its
// default on to off, the test site from off to on, and Exit closes with FTerminating set. None
// does nothing, and no command starts the tray animation.
TEST_F(MainFormTest, EachTrayMenuCommandRunsItsOwnHandler) {
  const struct {
    TTrayCommand command;
    std::string done;
  } cases[] = {
      {TTrayCommand::About, "balloon About...|Kelto Agent"},
      {TTrayCommand::UpdateDrivers, "CheckDrivers"},
      {TTrayCommand::StartWithWindows, "Start with Windows off"},
      {TTrayCommand::Testsite, "test site on"},
      {TTrayCommand::Exit, "closed, terminating"},
      {TTrayCommand::None, ""},
  };
  for (const auto& c : cases) {
    fakes::FakeTrayView caseTray;
    fakes::FakeMainWindow caseWindow;
    std::vector<std::string> caseCalls;
    fakes::FakeMainFormParts caseParts{caseCalls};
    TAgentState caseState;
    TAgentFolders caseFolders;
    TMainForm caseForm{
        caseState, caseFolders,
        TMainFormPorts{registry, shell, caseTray, caseWindow, process, transport, application, logonStart},
        TMainFormParts{caseParts, caseParts, caseParts, caseParts}};
    caseForm.TrayMenuClick(c.command);

    std::vector<std::string> done;
    for (const auto& balloon : caseTray.Balloons) done.push_back("balloon " + balloon.Title + "|" + balloon.Text);
    for (const auto& call : caseCalls) done.push_back(call);
    if (!caseForm.TrayCommands().StartwithWindowsChecked) done.push_back("Start with Windows off");
    if (caseForm.TrayCommands().TestsiteChecked) done.push_back("test site on");
    if (caseWindow.Closes) done.push_back(caseState.FTerminating ? "closed, terminating" : "closed");
    EXPECT_EQ(done, c.done.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.done})
        << static_cast<int>(c.command);
    EXPECT_EQ(std::count(caseTray.Calls.begin(), caseTray.Calls.end(), "StartAnimation"), 0);
  }
}

// A value of the wrong type, a string where an integer is read or the other way round, raises
// "Invalid data type for '<name>'". Start-up then stops after LoadSetupApi, shows the main window
// and posts nothing. ConnectToTestSite is 1 so that TestSite gets read.
TEST_F(MainFormTest, WrongTypedValueEndsStartUpAndShowsTheWindow) {
  struct Case {
    TRegistryRoot Root;
    const char* Key;
    const char* Name;
    bool AsString;
  };
  for (const Case& c : {Case{CU, kAgentKey, "Autorun", true}, Case{CU, kAgentKey, "ConnectToTestSite", true},
                        Case{LM, kAgentKey, "SystemID", false}, Case{CU, kRunKey, "KeltoAgent", false},
                        Case{CU, kAgentKey, "TestSite", false}}) {
    fakes::FakeRegistry caseRegistry;
    caseRegistry.Keys[{LM, kDeviceClassKey}];
    caseRegistry.SetInteger(CU, kAgentKey, "ConnectToTestSite", 1);
    if (c.AsString)
      caseRegistry.SetString(c.Root, c.Key, c.Name, "1");
    else
      caseRegistry.SetInteger(c.Root, c.Key, c.Name, 1);
    fakes::FakeMainWindow caseWindow;
    fakes::FakeLogonStart caseLogonStart;
    caseLogonStart.Available = false;  // the Run value is read only where the Task Scheduler refuses the task
    TApplication caseApplication;
    std::vector<std::string> caseErrors;
    caseApplication.OnException = [&](std::exception_ptr e) {
      caseErrors.push_back(TApplication::ExceptionMessage(e));
    };
    // The shared parts fake writes into the fixture's calls, so they are cleared before each case.
    calls.clear();
    TAgentState caseFormState;
    TAgentFolders caseFormFolders;
    TMainForm caseForm{
        caseFormState, caseFormFolders,
        TMainFormPorts{caseRegistry, shell, tray, caseWindow, process, transport, caseApplication, caseLogonStart},
        Parts()};
    caseForm.DoCreate();
    EXPECT_EQ(caseErrors, (std::vector<std::string>{std::string("Invalid data type for '") + c.Name + "'"}));
    EXPECT_TRUE(caseApplication.ShowMainForm) << c.Name;
    EXPECT_TRUE(caseWindow.Posted.empty()) << c.Name;
    EXPECT_EQ(calls, (std::vector<std::string>{"LoadSetupApi"})) << c.Name;
  }
}

// When LoadSetupApi throws, the message reaches the application and no registry write follows. The
// window is shown with its caption already set.
TEST_F(MainFormTest, SetupApiFailureStopsBeforeTheRegistry) {
  parts.OnLoadSetupApi = [] { throw std::runtime_error("System Error.  Code: 126."); };
  form.DoCreate();
  EXPECT_EQ(errors, (std::vector<std::string>{"System Error.  Code: 126."}));
  EXPECT_EQ(registry.Writes, 0);
  EXPECT_TRUE(application.ShowMainForm);
  EXPECT_EQ(window.Caption, "Kelto Agent");
  form.FormClose();
  EXPECT_TRUE(calls.empty());  // nothing of the device inventory was created, so nothing is released
}

// Releases run in this order, and a second FormClose releases nothing.
TEST_F(MainFormTest, FormCloseReleasesInOrderAndOnlyOnce) {
  form.FormCreate();
  calls.clear();
  form.FormClose();
  form.FormClose();
  EXPECT_EQ(calls, (std::vector<std::string>{"ReleaseImageList", "FreeDeviceHelper", "ReleaseDeviceList"}));
}

// The image list's exception still propagates, but only after the remaining two releases have run.
TEST_F(MainFormTest, FormCloseReleasesTheRestWhenTheImageListFails) {
  form.FormCreate();
  calls.clear();
  parts.OnReleaseImageList = [] { throw std::runtime_error("System Error.  Code: 6."); };
  EXPECT_THROW(form.FormClose(), std::runtime_error);
  EXPECT_EQ(calls, (std::vector<std::string>{"FreeDeviceHelper", "ReleaseDeviceList"}));
}

// Called with TSender::Form, the handler applies the stored choice without toggling it. When logon
// start is unavailable, the Run value must equal the quoted executable plus " /autorun" exactly,
// compared with case and quotes. Any other text is rewritten, giving two writes instead of one.
TEST_F(MainFormTest, StartWithWindowsKeepsTheRunEntryExactWhereTheTaskSchedulerRefuses) {
  logonStart.Available = false;
  const std::string wanted = "\"" + process.Exe + "\" /autorun";
  struct Case {
    const char* Stored;
    bool Rewritten;
  };
  for (const Case& c : {Case{"\"C:\\Program Files\\Kelto\\KeltoAgent.exe\" /autorun", false},
                        Case{"C:\\Program Files\\Kelto\\KeltoAgent.exe /autorun", true},
                        Case{"\"c:\\program files\\kelto\\keltoagent.exe\" /autorun", true},
                        Case{"D:\\Old\\KeltoAgent.exe /autorun", true}}) {
    registry.SetString(CU, kRunKey, "KeltoAgent", c.Stored);
    registry.Writes = 0;
    form.StartwithWindowsItemClick(TSender::Form);
    EXPECT_EQ(Value(CU, kRunKey, "KeltoAgent")->Text, wanted);
    EXPECT_EQ(registry.Writes, c.Rewritten ? 2 : 1) << c.Stored;  // "Autorun" is always stored
  }
}

// Unchecking writes Autorun 0 and deletes the Run value. A later form on the same registry keeps
// it off and registers nothing with logon start.
TEST_F(MainFormTest, UncheckingStartWithWindowsDeletesTheRunEntryForGood) {
  form.FormCreate();
  form.StartwithWindowsItemClick(TSender::StartwithWindowsItem);
  EXPECT_FALSE(form.TrayCommands().StartwithWindowsChecked);
  EXPECT_EQ(Value(CU, kAgentKey, "Autorun")->Integer, 0u);
  EXPECT_EQ(Value(CU, kRunKey, "KeltoAgent"), nullptr);

  TAgentState nextState;
  TAgentFolders nextFolders;
  TMainForm next{nextState, nextFolders,
                 TMainFormPorts{registry, shell, tray, window, process, transport, application, logonStart}, Parts()};
  next.FormCreate();
  EXPECT_FALSE(next.TrayCommands().StartwithWindowsChecked);
  EXPECT_EQ(Value(CU, kRunKey, "KeltoAgent"), nullptr);
  EXPECT_EQ(logonStart.Registered, "");
}

// TSender::Form only applies the stored switch, while the menu item toggles it. A stored TestSite
// replaces the test URL while the switch is on, and the image click opens the current service URL.
TEST_F(MainFormTest, TestServiceSwitch) {
  form.TestsiteItemClick(TSender::Form);
  EXPECT_EQ(form.State().FServiceUrl, ProductionServiceUrl());

  form.TestsiteItemClick(TSender::TestsiteItem);
  EXPECT_TRUE(form.TrayCommands().TestsiteChecked);
  EXPECT_EQ(Value(CU, kAgentKey, "ConnectToTestSite")->Integer, 1u);
  EXPECT_EQ(form.State().FServiceUrl, TestServiceUrl());

  registry.SetString(CU, kAgentKey, "TestSite", "http://127.0.0.1:9999");
  form.TestsiteItemClick(TSender::Form);
  EXPECT_EQ(form.State().FServiceUrl, "http://127.0.0.1:9999");
  form.KeltoImageClick();
  EXPECT_EQ(shell.Opened, (std::vector<std::string>{"http://127.0.0.1:9999"}));

  // With the agent key denied the switch still turns off, back to production. Once the key is
  // allowed again it turns on with the stored TestSite.
  registry.Denied.insert({CU, kAgentKey});
  form.TestsiteItemClick(TSender::TestsiteItem);
  EXPECT_FALSE(form.TrayCommands().TestsiteChecked);
  EXPECT_EQ(form.State().FServiceUrl, ProductionServiceUrl());
  registry.Denied.clear();
  form.TestsiteItemClick(TSender::TestsiteItem);
  EXPECT_TRUE(form.TrayCommands().TestsiteChecked);
  EXPECT_EQ(form.State().FServiceUrl, "http://127.0.0.1:9999");
}

// Any nonzero ConnectToTestSite counts as on and is stored back as 1. The menu's fourth and fifth
// entries reflect both choices, and the item at index 1 is the default.
TEST_F(MainFormTest, StoredChoicesSetTheCheckMarks) {
  registry.SetInteger(CU, kAgentKey, "Autorun", 0);
  registry.SetInteger(CU, kAgentKey, "ConnectToTestSite", 5);
  form.FormCreate();
  EXPECT_FALSE(form.TrayCommands().StartwithWindowsChecked);
  EXPECT_TRUE(form.TrayCommands().TestsiteChecked);
  EXPECT_EQ(Value(CU, kAgentKey, "ConnectToTestSite")->Integer, 1u);
  EXPECT_EQ(form.State().FServiceUrl, TestServiceUrl());
  const auto menu = form.TrayMenu();
  ASSERT_EQ(menu.size(), 8u);
  EXPECT_EQ(menu[4].Caption, "Start with Windows");
  EXPECT_FALSE(menu[4].Checked);
  EXPECT_EQ(menu[5].Caption, "Connect to " + HostOfUrl(TestServiceUrl()));
  EXPECT_TRUE(menu[5].Checked);
  EXPECT_TRUE(menu[1].Default);
}

// WmCheck returns 1 and runs CheckDrivers between starting and stopping the animation. An
// exception from CheckDrivers still stops the animation before it propagates.
TEST_F(MainFormTest, UpdateRunAnimatesTheTrayAndResetsItAfterAnError) {
  EXPECT_EQ(form.WmCheck(), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"CheckDrivers"}));
  EXPECT_EQ(tray.Calls, (std::vector<std::string>{"StartAnimation", "StopAnimation"}));

  tray.Calls.clear();
  parts.OnCheckDrivers = [] { throw std::runtime_error("Invalid response from server"); };
  EXPECT_THROW(form.TrayIconDblClick(), std::runtime_error);
  EXPECT_EQ(tray.Calls, (std::vector<std::string>{"StartAnimation", "StopAnimation"}));
}

// About shows a 5000 ms balloon and leaves the tray hint as it was.
TEST_F(MainFormTest, AboutShowsTheTitleWithoutTouchingTheHint) {
  form.TrayMenuClick(TTrayCommand::About);
  ASSERT_EQ(tray.Balloons.size(), 1u);
  EXPECT_EQ(tray.Balloons[0].Title, "About...");
  EXPECT_EQ(tray.Balloons[0].Text, "Kelto Agent");
  EXPECT_EQ(tray.Balloons[0].TimeoutMs, 5000);
  EXPECT_EQ(tray.CurrentHint, "Double click the icon to update drivers");
}

}  // namespace
}  // namespace kelto
