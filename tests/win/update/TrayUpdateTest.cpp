/*
 * Drives the agent's tray commands through a real Win32 main window and tray under Wine, with
 * loopback services answering the agent's requests. The fixture builds the update command and the
 * tray commands over one shared agent state. It subclasses the window to count timer ticks and to
 * run two private messages, and routes the window's events to the tray commands. Each test sends a
 * tray notification synchronously, so the whole command, including any request it holds, has run
 * when the send returns. The tests then check the service paths asked for, the tray's hint and
 * animation, the registry and the state flags.
 */
#include <gtest/gtest.h>

#include <windows.h>
// windows.h first
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "win/support/UpdateWineSupport.h"
#include "ports/Application.h"
#include "ports/Settings.h"
#include "app/TrayCommands.h"
#include "fakes/FakeLogonStart.h"
#include "fakes/FakeMainFormParts.h"
#include "fakes/FakeShell.h"
#include "fakes/FakeShellHost.h"
#include "platform/win32/app/Win32MainWindow.h"
#include "platform/win32/app/Win32Registry.h"
#include "platform/win32/workflow/Win32FileHolder.h"
#include "platform/win32/workflow/Win32FolderFiles.h"
#include "platform/win32/workflow/Win32SignatureVerifier.h"
#include "platform/win32/app/Win32TrayIconOwner.h"
#include "protocol/RequestTransport.h"
#include "protocol/XmlRpc.h"
#include "workflow/DriverSearchSession.h"
#include "workflow/UpdateCommand.h"

namespace kelto {
namespace {

using namespace updatetest;
using namespace std::chrono_literals;

// Private messages in the WM_APP range, posted from a service thread and handled by Observe on the
// window's own thread, so the tray commands only ever run there.
constexpr UINT kSwitchToTestSite = WM_APP + 50;
constexpr UINT kChooseExit = WM_APP + 51;

// The window's events go to the tray commands, as TMainForm forwards them.
class TrayEvents : public IMainWindowEvents {
 public:
  // Only the events these tests raise are forwarded; the rest are left empty.
  explicit TrayEvents(TTrayCommands& commands) : commands_(commands) {}
  void FormClose() override {}
  // The result of the tray commands' check goes back to the window unchanged.
  int WmCheck() override { return commands_.WmCheck(); }
  void TrayIconDblClick() override { commands_.TrayIconDblClick(); }
  std::vector<TTrayMenuItem> TrayMenu() const override { return commands_.TrayMenu(); }
  void TrayMenuClick(TTrayCommand) override {}
  void KeltoImageClick() override { commands_.KeltoImageClick(); }
  void CheckDriversImageClick() override {}
  void ShowHiddenComboBoxClick() override {}
  void DevicesTreeViewChange() override {}

 private:
  TTrayCommands& commands_;
};

// The user answers every question Yes.
fakes::FakeShell AnsweringYes() {
  // With Answer set to Yes, every message box the commands open returns Yes, including the
  // self-update question.
  fakes::FakeShell shell;
  shell.Answer = TDialogResult::Yes;
  return shell;
}

// Reports a fixed file version to the update command as the running agent's own version.
struct Version10 : IExecutableVersion {
  std::optional<TFileVersion> FileVersion() override { return TFileVersion{1, 0, 13, 157}; }
};

// A driver service on a loopback port that records the paths asked for and answers through a handler.
class PathPeer {
 public:
  using TAnswer = std::function<std::string(const std::string& path)>;
  // Each accepted connection is handled on the loopback peer's thread, not the test's thread.
  explicit PathPeer(TAnswer answer)
      : answer_(std::move(answer)), peer_([this](TSocket& connection, int) {
          // Only the request path is recorded; the method and body are read but dropped.
          const std::string path = test::RequestPath(test::ReadHttpRequest(connection));
          {
            // paths_ is written here on the peer thread and read by Paths on the test thread, so
            // both sides take the mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            paths_.push_back(path);
          }
          // Whatever the handler returns is the reply body; a handler that sleeps holds the
          // agent's call for that long.
          SendHttpReply(connection, answer_(path));
        }) {}
  std::string Url() const { return peer_.Url(""); }
  // Returns a copy taken under the lock, so the caller can compare it while the peer goes on
  // recording.
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

 private:
  TAnswer answer_;
  std::mutex mutex_;
  std::vector<std::string> paths_;
  // Declared last, so it is built after the members its thread uses and destroyed first, before
  // they go.
  test::TLoopbackPeer peer_;
};

class TrayUpdateTest : public testing::Test {
 protected:
  // Members are built in declaration order, so window_ and commands_ already exist when the events
  // are attached here.
  TrayUpdateTest() {
    window_.SetEvents(&events_);
    // Subclass id 1 with this fixture as reference data; Observe casts that data back, and the
    // destructor removes the same id.
    SetWindowSubclass(window_.Handle(), &Observe, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  ~TrayUpdateTest() override { RemoveWindowSubclass(window_.Handle(), &Observe, 1); }

  // Counts the window's timer ticks (the tray animation's) and runs the test's own messages.
  static LRESULT CALLBACK Observe(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<TrayUpdateTest*>(data);
    // Every WM_TIMER reaching the window is counted, whatever the timer id.
    if (message == WM_TIMER) ++self->ticks_;
    if (message == kChooseExit) {
      // Exit runs on the window thread, here while a box is open or while a request is held.
      self->commands_.ExitItemClick();
      return 0;
    }
    if (message == kSwitchToTestSite) {
      self->commands_.TestsiteItemClick(true);
      // Lets the held test-site service answer once the switch has happened; the promise can be
      // set only once per fixture.
      self->switched_.set_value();
      return 0;
    }
    // All other messages go on to the window's own procedure.
    return DefSubclassProc(window, message, wParam, lParam);
  }

  void DoubleClickTrayIcon() {
    // The tray callback carries the mouse message in lParam; SendMessage returns only after the
    // whole command has finished.
    SendMessageA(window_.Handle(), win32::TWin32MainWindow::kTrayCallback, 0, WM_LBUTTONDBLCLK);
  }

  std::optional<std::string> RegistryString(const char* key, const char* name) {
    char value[1024] = {};
    DWORD size = sizeof value;
    // RRF_SUBKEY_WOW6432KEY reads the 32-bit registry view; a missing value, a wrong type or one
    // longer than the 1024-byte buffer gives nullopt.
    if (RegGetValueA(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, value, &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    return std::string(value);
  }
  std::optional<DWORD> RegistryDword(const char* key, const char* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6432KEY, nullptr, &value, &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    return value;
  }

  TApplication application_;
  // Needs application_, which is declared before it.
  win32::TWin32MainWindow window_{GetModuleHandleA(nullptr), application_};
  win32::TWin32Registry registry_;
  fakes::FakeStatus status_;
  fakes::FakeShell shell_ = AnsweringYes();
  fakes::FakeProcess process_;
  fakes::FakeMainWindow closer_;
  // Built over the window's tray, so window_ must come first.
  win32::TWin32TrayIconOwner trayRemoval_{window_.Tray()};
  Version10 version_;
  win32::TWin32SignatureVerifier verifier_{std::string()};
  win32::TWin32FileHolder files_;
  win32::TWin32FolderFiles folderFiles_;
  TTransport transport_;
  fakes::FakeLogonStart logonStart_;
  TAgentState state_;
  // Takes references to the members declared above it; moving those members below this line would
  // hand it unbuilt objects.
  TUpdateCommand update_{state_,
                         {transport_, shell_, status_, window_.Tray(), trayRemoval_, process_, closer_, version_,
                          verifier_, files_, folderFiles_, registry_}};
  std::vector<std::string> undoCalls_;
  fakes::FakeMainFormParts undo_{undoCalls_};  // no driver update to undo
  // The tray's update action calls the update command's check-drivers click, and undo_ records any
  // undo call.
  TTrayCommands commands_{state_,
                          {registry_, shell_, status_, window_.Tray(), closer_, process_, transport_, logonStart_},
                          [this] { update_.CheckDriversButtonClick(); },
                          undo_};
  // Declared after commands_, which it holds by reference.
  TrayEvents events_{commands_};
  std::atomic<int> ticks_{0};
  std::promise<void> switched_;
};

TEST_F(TrayUpdateTest, AnimationRunsDuringAHeldRequestAndStopsAfterIt) {
  // Loaded as a data file only, to read the tray animation's frame resources from the agent
  // executable.
  const HMODULE agent = LoadLibraryExA(WinePath(KELTO_AGENT_EXE).c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(agent, nullptr);
  window_.Tray().LoadAnimationFrames(agent);
  // The module is freed once the frames have been loaded.
  FreeLibrary(agent);

  std::string hintDuringRequest;
  // Holds the compatibility call for 1200 ms, so the animation has about 12 frames of 100 ms to
  // tick.
  PathPeer service([&](const std::string&) {
    std::this_thread::sleep_for(1200ms);  // the service holds the call
    return StructReply("");
  });
  state_.FServiceUrl = service.Url();
  // Replaces the check-drivers step with one that only records the tray hint at the moment that
  // step runs.
  update_.SetCheckDrivers([&] { hintDuringRequest = window_.Tray().Hint(); });

  DoubleClickTrayIcon();
  // Read right after the synchronous send: these are the ticks from while the request was held.
  const int ticksDuringRun = ticks_.load();
  // Pumps messages for 600 ms more, so a timer still running would add ticks now.
  const auto end = std::chrono::steady_clock::now() + 600ms;
  while (std::chrono::steady_clock::now() < end) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    std::this_thread::sleep_for(10ms);
  }

  // Only the compatibility call is sent, because the replaced check-drivers step sends nothing.
  EXPECT_EQ(service.Paths(), std::vector<std::string>{"/xmlsearch/checkcompatibility"});
  // With 1200 ms held and a frame every 100 ms, six is about half the frames expected.
  EXPECT_GE(ticksDuringRun, 6) << "a frame every 100 ms while the request is held";
  EXPECT_EQ(ticks_.load(), ticksDuringRun) << "no frames once the command has returned";
  EXPECT_EQ(hintDuringRequest, "");
  // Once the command has returned, the idle hint is back in place of the empty one shown during
  // the run.
  EXPECT_EQ(window_.Tray().Hint(), "Double click the icon to update drivers");
  EXPECT_FALSE(state_.FBusy);
}

// Exit while the self-update question is open (answered Yes as the box goes) and while the service holds the
// selection call: the request in flight ends, and nothing is sent after it.
TEST_F(TrayUpdateTest, ExitDuringTheUpdateQuestionOrTheHeldCallSendsNothingAfterIt) {
  // The search session needs these ports; NoDownload counts its runs, and the test expects none.
  struct FakeAgentWindow : IAgentWindow {
    void ActivateApplication() override {}
  } agentWindow;
  struct NoDownload : IPackageDownload {
    int Runs = 0;
    void DownloadPackages(TPackageList&) override { ++Runs; }
  } download;
  TDriverSearchSession session(state_, transport_, shell_, status_, agentWindow, download);
  update_.SetCheckDrivers([&] { session.CheckDrivers(); });
  // A kelto.checkDrivers call document is made ready in the state before the session runs.
  state_.FRequestDocument = std::make_shared<XmlDocument>(XmlDocument::NewCall());
  BeginCall(*state_.FRequestDocument, "kelto.checkDrivers");
  const struct {
    const char* name;
    bool offerUpdate;
    std::vector<std::string> paths;
  } cases[] = {
      {"self-update question", true, {"/xmlsearch/checkcompatibility"}},
      {"held selection call",
       false,
       {"/xmlsearch/checkcompatibility", "/xmlsearch/checkdrivers", "/xmlsearch/updatedrivers"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case ended with the state terminating, so each case starts by clearing it.
    state_.FTerminating = false;
    // Copied for the peer thread, which posts to the window without touching the fixture.
    const HWND window = window_.Handle();
    PathPeer service([&](const std::string& path) {
      if (path == "/xmlsearch/checkcompatibility")
        return StructReply(c.offerUpdate ? "<member><name>softwareVersion</name><value><i4>65537</i4></value></member>"
                                         : "");
      if (path == "/xmlsearch/checkdrivers")
        return StructReply("<member><name>sessionId</name><value><string>S1</string></value></member>");
      // Posted, not sent, from the peer thread: Observe runs Exit on the window thread while it
      // waits on this call.
      PostMessageA(window, kChooseExit, 0, 0);  // the user chooses Exit while the call is held
      // The reply is held for 3 s, longer than the 2500 ms the command may take.
      std::this_thread::sleep_for(3s);
      return StructReply("<member><name>files</name><value><array><data></data></array></value></member>");
    });
    state_.FServiceUrl = service.Url();
    // In the first case this fires while the update question is open, answered Yes as the box
    // closes.
    shell_.DuringBox = [&] { commands_.ExitItemClick(); };

    const auto start = std::chrono::steady_clock::now();
    DoubleClickTrayIcon();
    const auto took = std::chrono::steady_clock::now() - start;
    // Gives a request sent after Exit 300 ms to reach the service before the recorded paths are
    // read.
    std::this_thread::sleep_for(300ms);  // anything sent late would reach the service by now

    EXPECT_EQ(service.Paths(), c.paths);
    // The held call would keep the command for 3 s if Exit did not end it.
    EXPECT_LT(took, 2500ms) << "the held call ends at Exit, not when the service answers";
    EXPECT_TRUE(state_.FTerminating);
    EXPECT_EQ(download.Runs, 0);
    // Only the second case reaches the driver selection page before Exit.
    EXPECT_EQ(shell_.Opened.size(), c.offerUpdate ? 0u : 1u);  // only the selection page, before Exit
    // Cleared so that the next case counts only its own pages.
    shell_.Opened.clear();
    EXPECT_FALSE(state_.FBusy);
  }
}

TEST_F(TrayUpdateTest, TestSwitchChangesTheAddressOfTheNextExchange) {
  PathPeer testService([](const std::string&) { return StructReply(""); });
  // Holds the first compatibility call until Observe has switched to the test site, or for at most
  // 10 s, then offers an update.
  PathPeer firstService([&](const std::string&) {
    // The user switches to the test service while this call is held.
    PostMessageA(window_.Handle(), kSwitchToTestSite, 0, 0);
    switched_.get_future().wait_for(10s);
    return StructReply(I4Member("softwareVersion", "65537"));
  });
  // The test site's address is stored under the agent key, where the switch reads it.
  auto key = OpenRegistryKey(registry_, TRegistryRoot::CurrentUser, kAgentKey, true);
  ASSERT_TRUE(key);
  key->WriteString(kTestSiteValue, testService.Url());
  // Cleared so that the switch turns the test site on.
  commands_.TestsiteChecked = false;
  state_.FServiceUrl = firstService.Url();
  ASSERT_TRUE(window_.Tray().CanShowBalloons()) << "the fixture's X display hosts the notification area";

  DoubleClickTrayIcon();

  // The first exchange goes to the service set at the start; the update that follows goes to the
  // test site.
  EXPECT_EQ(firstService.Paths(), std::vector<std::string>{"/xmlsearch/checkcompatibility"});
  EXPECT_EQ(testService.Paths(), std::vector<std::string>{"/xmlsearch/updatesoftware"});
  // An update that lists no files is refused: the agent stays as it is, its icon in the notification area.
  EXPECT_TRUE(window_.Tray().CanShowBalloons());
  EXPECT_TRUE(shell_.Opened.empty());
  EXPECT_EQ(state_.FServiceUrl, testService.Url());
  // The switch is also stored in the registry as 1.
  EXPECT_EQ(RegistryDword(kAgentKey, kConnectToTestSiteValue), 1u);
  // Removes the test address and switches back, which stores 0.
  key->DeleteValue(kTestSiteValue);
  commands_.TestsiteItemClick(true);
  EXPECT_EQ(RegistryDword(kAgentKey, kConnectToTestSiteValue), 0u);
}

TEST_F(TrayUpdateTest, StartWithWindowsTogglesTheRunValue) {
  // With logon start unavailable, the item uses the Run value instead of a scheduled task.
  logonStart_.Available = false;  // the Run value is the way left where the Task Scheduler refuses the task
  // Kept so that a Run value already there can be put back at the end.
  const std::optional<std::string> before = RegistryString(kRunKey, kRunValue);
  commands_.StartwithWindowsChecked = true;
  // Starting from the checked flag set above, this click writes the Run value with the executable
  // quoted and /autorun.
  commands_.StartwithWindowsItemClick(false);
  EXPECT_EQ(RegistryString(kRunKey, kRunValue), "\"" + process_.Exe + "\" /autorun");
  EXPECT_EQ(RegistryDword(kAgentKey, kAutorunValue), 1u);

  // Two clicks with the same argument give opposite results, so the item toggles from its own flag
  // rather than from the argument.
  commands_.StartwithWindowsItemClick(true);
  EXPECT_EQ(RegistryString(kRunKey, kRunValue), std::nullopt);
  EXPECT_EQ(RegistryDword(kAgentKey, kAutorunValue), 0u);

  commands_.StartwithWindowsItemClick(true);
  EXPECT_EQ(RegistryString(kRunKey, kRunValue), "\"" + process_.Exe + "\" /autorun");
  // Puts back the Run value that was there before the test.
  if (before) {
    auto run = OpenRegistryKey(registry_, TRegistryRoot::CurrentUser, kRunKey, true);
    run->WriteString(kRunValue, *before);
  }
}

// What the open tray menu holds, read while it is shown.
struct MenuRow {
  // Separator rows have an empty caption.
  std::string Caption;
  bool Separator;
  bool Checked;
  bool Default;
  bool operator==(const MenuRow&) const = default;
};
// Globals, because a thread timer callback gets no pointer to the test.
std::vector<MenuRow> g_menu;
int g_menuPolls = 0;

void CALLBACK ReadOpenMenu(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND popup = FindWindowA("#32768", nullptr);
  // Polls every 100 ms up to 50 times, about 5 s, until the popup menu window appears.
  if (popup == nullptr && ++g_menuPolls < 50) return;
  // The timer stops once the menu is found or the polls run out; with no menu, g_menu stays empty
  // and the comparison fails.
  KillTimer(nullptr, timer);
  // "#32768" is the system class of popup menus; MN_GETHMENU gives the menu shown in it.
  const HMENU menu = popup ? reinterpret_cast<HMENU>(SendMessageA(popup, MN_GETHMENU, 0, 0)) : nullptr;
  for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
    char caption[128] = {};
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = caption;
    // The item's text is read into the 128-char buffer, so longer captions are cut short.
    info.cch = sizeof caption;
    // Read by position, since TRUE marks the index as a position, not an id.
    GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info);
    g_menu.push_back({caption, (info.fType & MFT_SEPARATOR) != 0, (info.fState & MFS_CHECKED) != 0,
                      (info.fState & MFS_DEFAULT) != 0});
  }
  // Closes the menu, so the tracking inside the right-click handling returns and the SendMessage
  // below can finish.
  EndMenu();
}

TEST_F(TrayUpdateTest, RightClickShowsTheMenuWithItsCheckMarks) {
  commands_.StartwithWindowsChecked = false;
  commands_.TestsiteChecked = true;
  g_menu.clear();
  // A thread timer with no window; the menu's modal loop dispatches it while the menu is open.
  SetTimer(nullptr, 0, 100, &ReadOpenMenu);
  SendMessageA(window_.Handle(), win32::TWin32MainWindow::kTrayCallback, 0, WM_RBUTTONUP);

  // Position 5 is the test-site item, whose caption is built at run time and so is read from the
  // commands.
  const std::string testItem = commands_.TrayMenu()[5].Caption;
  EXPECT_EQ(testItem.rfind("Connect to ", 0), 0u);
  // Update drivers is the default item; only the test-site item is checked, matching the flags set
  // at the start.
  const std::vector<MenuRow> expected = {
      {"About...", false, false, false},
      {"Update drivers", false, false, true},
      {"Undo last driver update", false, false, false},
      {"", true, false, false},
      {"Start with Windows", false, false, false},
      {testItem, false, true, false},
      {"", true, false, false},
      {"Exit", false, false, false},
  };
  EXPECT_EQ(g_menu, expected);
}

}  // namespace
}  // namespace kelto
