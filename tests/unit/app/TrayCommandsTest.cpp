/*
 * Exercises TTrayCommands through a fixture that wires it to fakes for the registry, shell,
 * status, tray, main window, process, transport and logon-start task, plus an update callback and
 * an undo part. Each test drives the click handlers, then reads back the fake registry, the
 * recorded calls and the shared TAgentState. Start with Windows is expected to use the logon task
 * and to fall back to the Run value when the task is not available. The test-site switch sets
 * state_.FServiceUrl, and the Exit and double-click tests check ordering against abort and
 * animation.
 */
#include "app/TrayCommands.h"

#include <gtest/gtest.h>

#include "app/ServiceAddresses.h"
#include "ports/Settings.h"
#include "fakes/FakeLogonStart.h"
#include "fakes/FakeMainFormParts.h"
#include "fakes/FakeRegistry.h"
#include "fakes/FakeShell.h"
#include "fakes/FakeShellHost.h"
#include "fakes/FakeTrayView.h"

namespace kelto {
namespace {

using fakes::FakeRegistry;
constexpr TRegistryRoot kUser = TRegistryRoot::CurrentUser;

// Lets a test choose whether a request counts as in flight and counts the Abort calls, so Exit can
// be checked for aborting only when it must.
struct InFlightTransport : fakes::FakeTransport {
  bool InFlight = false;
  int Aborts = 0;
  void Abort() override { ++Aborts; }
  bool RequestInFlight() const override { return InFlight; }
};

class TrayCommandsTest : public testing::Test {
 protected:
  std::string RunValue() const {
    const TRegistryValue* value = registry_.Find(kUser, kRunKey, kRunValue);
    // Returns "absent" when there is no Run value, so a test compares presence and content in one
    // string.
    return value ? value->Text : "absent";
  }
  // Dereferences the lookup directly, so it may only be called after the agent key value has been
  // written.
  std::uint32_t StoredBool(const char* name) const { return registry_.Find(kUser, kAgentKey, name)->Integer; }

  FakeRegistry registry_;
  fakes::FakeShell shell_;
  fakes::FakeStatus status_;
  fakes::FakeTrayView tray_;
  fakes::FakeMainWindow window_;
  fakes::FakeProcess process_;
  InFlightTransport transport_;
  fakes::FakeLogonStart logonStart_;
  TAgentState state_;
  int updates_ = 0;
  // The commands get a lambda that calls update_ at run time, so a test can swap the update
  // behaviour after commands_ is built.
  std::function<void()> update_ = [this] { ++updates_; };
  std::vector<std::string> undoCalls_;
  // Shares undoCalls_ so the test can see which undo calls reached the main form parts.
  fakes::FakeMainFormParts undo_{undoCalls_};
  // Declared last, so every fake it takes by reference is constructed before it.
  TTrayCommands commands_{state_,
                          {registry_, shell_, status_, tray_, window_, process_, transport_, logonStart_},
                          [this] { update_(); },
                          undo_};
};

TEST_F(TrayCommandsTest, MenuInOrderWithDefaultItemAndCheckMarks) {
  const std::vector<TTrayMenuItem> menu = commands_.TrayMenu();
  // Three commands, a separator, two check items, a separator and Exit.
  ASSERT_EQ(menu.size(), 8u);
  const std::string testCaption = "Connect to " + HostOfUrl(TestServiceUrl());
  const TTrayMenuItem expected[] = {
      {TTrayCommand::About, "About...", false, false, true},
      {TTrayCommand::UpdateDrivers, "Update drivers", false, true, true},
      // enabled only while a driver update is recorded
      {TTrayCommand::UndoDriverUpdate, "Undo last driver update", false, false, false},
      {TTrayCommand::None, "-", false, false, true},
      {TTrayCommand::StartWithWindows, "Start with Windows", true, false, true},
      {TTrayCommand::Testsite, testCaption, false, false, true},
      {TTrayCommand::None, "-", false, false, true},
      {TTrayCommand::Exit, "Exit", false, false, true},
  };
  for (size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu[i].Command, expected[i].Command);
    EXPECT_EQ(menu[i].Caption, expected[i].Caption);
    EXPECT_EQ(menu[i].Checked, expected[i].Checked);
    EXPECT_EQ(menu[i].Default, expected[i].Default);
    EXPECT_EQ(menu[i].Enabled, expected[i].Enabled);
  }
  // Undo is enabled only while the undo part reports Undoable, and the click goes straight to
  // UndoLastUpdate.
  undo_.Undoable = true;
  EXPECT_TRUE(commands_.TrayMenu()[2].Enabled);
  commands_.UndoDriverUpdateItemClick();
  EXPECT_EQ(undoCalls_, std::vector<std::string>{"UndoLastUpdate"});
  // The test-site caption shows the bare host, with no scheme and no slash, as HostOfUrl gives it.
  EXPECT_EQ(testCaption.find('/'), std::string::npos);
  EXPECT_EQ(testCaption.find("http"), std::string::npos);

  // Clicks by item toggle the marks: Start with Windows starts checked and goes off, and the test
  // site starts off and goes on.
  commands_.StartwithWindowsItemClick(true);
  commands_.TestsiteItemClick(true);
  EXPECT_FALSE(commands_.TrayMenu()[4].Checked);
  EXPECT_TRUE(commands_.TrayMenu()[5].Checked);
}

TEST_F(TrayCommandsTest, StartWithWindowsRegistersTheLogonTaskInsteadOfTheRunValue) {
  // The fake logon task records the executable and its arguments joined by "|".
  const std::string wanted = process_.Exe + "|/autorun";
  struct Case {
    const char* name;
    std::optional<std::string> runBefore;
    bool byItem;
    std::string registered;
    std::vector<std::string> calls;
    std::uint32_t autorun;
  };
  // byItem false reapplies the current checked state and true means the user unchecked it. In
  // every case any Run value is removed, and the stored autorun flag follows the final state.
  const Case cases[] = {
      {"first start, as designed", std::nullopt, false, wanted, {wanted}, 1},
      {"a Run value of an older start goes", process_.Exe + " /autorun", false, wanted, {wanted}, 1},
      {"unchecked by the user", std::nullopt, true, "", {"-"}, 0},
      {"unchecked with a Run value left", process_.Exe + " /autorun", true, "", {"-"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commands_.StartwithWindowsChecked = true;
    registry_.Keys.clear();
    logonStart_.Calls.clear();
    // Registers the task up front so the unchecked cases can show its removal, which is recorded
    // as "-".
    logonStart_.Registered = process_.Exe + "|/autorun";
    if (c.runBefore) registry_.SetString(kUser, kRunKey, kRunValue, *c.runBefore);
    commands_.StartwithWindowsItemClick(c.byItem);
    EXPECT_EQ(logonStart_.Calls, c.calls);
    EXPECT_EQ(logonStart_.Registered, c.registered);
    EXPECT_EQ(RunValue(), "absent");
    EXPECT_EQ(StoredBool(kAutorunValue), c.autorun);
  }
}

// Where the Task Scheduler refuses the task (no service, or a policy), the Run value is the way that is left.
TEST_F(TrayCommandsTest, StartWithWindowsKeepsTheRunValueExactWhereTheTaskSchedulerRefuses) {
  logonStart_.Available = false;
  // The fallback Run value quotes the executable path and adds the lower-case switch; a moved,
  // unquoted or differently cased value is rewritten.
  const std::string wanted = "\"" + process_.Exe + "\" /autorun";
  struct Case {
    const char* name;
    std::optional<std::string> before;
    bool byItem;
    std::string after;
    std::uint32_t autorun;
  };
  const Case cases[] = {
      {"first start, as designed", std::nullopt, false, wanted, 1},
      {"moved executable", "C:\\Old\\KeltoAgent.exe /autorun", false, wanted, 1},
      {"differs in letter case only", "\"" + process_.Exe + "\" /AUTORUN", false, wanted, 1},
      {"unquoted, as earlier versions wrote it", process_.Exe + " /autorun", false, wanted, 1},
      {"unchecked by the user", wanted, true, "absent", 0},
      {"unchecked with no value", std::nullopt, true, "absent", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commands_.StartwithWindowsChecked = true;
    registry_.Keys.clear();
    if (c.before) registry_.SetString(kUser, kRunKey, kRunValue, *c.before);
    commands_.StartwithWindowsItemClick(c.byItem);
    EXPECT_EQ(RunValue(), c.after);
    EXPECT_EQ(StoredBool(kAutorunValue), c.autorun);
  }

  // Already exact: nothing is written.
  commands_.StartwithWindowsChecked = true;
  registry_.SetString(kUser, kRunKey, kRunValue, wanted);
  registry_.Writes = 0;
  // The agent key is denied, so the autorun flag cannot be stored and the Run value is the only
  // write that could be counted.
  registry_.Denied.insert({kUser, kAgentKey});
  commands_.StartwithWindowsItemClick(false);
  EXPECT_EQ(registry_.Writes, 0);
}

TEST_F(TrayCommandsTest, StartWithWindowsWithoutKeysAndWithAWrongTypedValue) {
  logonStart_.Available = false;
  // With both keys denied, the click still flips the check mark and writes nothing instead of
  // throwing.
  registry_.Denied = {{kUser, kAgentKey}, {kUser, kRunKey}};
  commands_.StartwithWindowsItemClick(true);
  EXPECT_FALSE(commands_.StartwithWindowsChecked);  // the mark keeps its new state
  EXPECT_TRUE(registry_.Keys.empty());

  registry_.Denied.clear();
  commands_.StartwithWindowsChecked = true;
  // Unlike the denied keys, an integer where the Run value's string belongs raises the registry
  // error and names the value.
  registry_.SetInteger(kUser, kRunKey, kRunValue, 1);
  try {
    commands_.StartwithWindowsItemClick(false);
    ADD_FAILURE() << "no error";
  } catch (const ERegistryException& error) {
    EXPECT_STREQ(error.what(), "Invalid data type for 'KeltoAgent'");
  }
}

TEST_F(TrayCommandsTest, TestSwitchChoosesTheServiceAddress) {
  struct Case {
    const char* name;
    bool checkedBefore;
    bool byItem;
    std::optional<std::string> testSite;
    bool keyDenied;
    std::string url;
    bool stored;
  };
  // A test-site override in the agent key replaces the built-in test address only while the switch
  // is on. Switching off returns to production and stores 0, and a key that cannot be opened also
  // leaves production with nothing stored.
  const Case cases[] = {
      {"production as designed", false, false, std::nullopt, false, ProductionServiceUrl(), false},
      {"switched on", false, true, std::nullopt, false, TestServiceUrl(), true},
      {"switched on with an override", false, true, std::string("http://127.0.0.9:81"), false, "http://127.0.0.9:81",
       true},
      {"switched off again", true, true, std::string("http://127.0.0.9:81"), false, ProductionServiceUrl(), false},
      {"key cannot be opened", false, true, std::nullopt, true, ProductionServiceUrl(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registry_.Keys.clear();
    registry_.Denied.clear();
    if (c.keyDenied) registry_.Denied.insert({kUser, kAgentKey});
    if (c.testSite) registry_.SetString(kUser, kAgentKey, kTestSiteValue, *c.testSite);
    commands_.TestsiteChecked = c.checkedBefore;
    // Presetting "stale" shows that every click assigns the address, whatever it held before.
    state_.FServiceUrl = "stale";
    commands_.TestsiteItemClick(c.byItem);
    EXPECT_EQ(state_.FServiceUrl, c.url);
    if (!c.keyDenied) {
      EXPECT_EQ(StoredBool(kConnectToTestSiteValue), c.stored ? 1u : 0u);
    }
  }

  // The logo opens whatever the switch chose.
  commands_.KeltoImageClick();
  // The last case left the denied-key fallback in place, so the production address is the one
  // opened.
  EXPECT_EQ(shell_.Opened, std::vector<std::string>{ProductionServiceUrl()});
}

TEST_F(TrayCommandsTest, AboutShowsTheTitleWithKindZero) {
  commands_.AboutItemClick();
  // The fake records the text, timeout and kind joined by "|": the title, 5000 ms and kind 0.
  EXPECT_EQ(status_.Messages, std::vector<std::string>{"Kelto Agent|5000|0"});
}

TEST_F(TrayCommandsTest, ExitIsFinalAndAbortsOnlyARequestInFlight) {
  commands_.ExitItemClick();
  EXPECT_TRUE(state_.FTerminating);  // also with no request in flight: a question box may be open
  // Abort is called only when RequestInFlight reports true, while the window is closed on every
  // Exit.
  EXPECT_EQ(transport_.Aborts, 0);
  EXPECT_EQ(window_.Closes, 1);

  transport_.InFlight = true;
  commands_.ExitItemClick();
  EXPECT_TRUE(state_.FTerminating);
  EXPECT_EQ(transport_.Aborts, 1);
  EXPECT_EQ(window_.Closes, 2);
}

TEST_F(TrayCommandsTest, DoubleClickAnimatesAroundTheUpdateCommandAlsoOnError) {
  update_ = [this] {
    ++updates_;
    tray_.Calls.push_back("update");
  };
  // WmCheck also wraps the update in starting and stopping the animation, and it returns 1.
  EXPECT_EQ(commands_.WmCheck(), 1);
  EXPECT_EQ(tray_.Calls, (std::vector<std::string>{"StartAnimation", "update", "StopAnimation"}));

  tray_.Calls.clear();
  // When the update throws, the animation is still stopped and the exception reaches the caller.
  update_ = [] { throw std::runtime_error("Error parsing response from server"); };
  EXPECT_THROW(commands_.TrayIconDblClick(), std::runtime_error);
  EXPECT_EQ(tray_.Calls, (std::vector<std::string>{"StartAnimation", "StopAnimation"}));
}

}  // namespace
}  // namespace kelto
