#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <stdexcept>

#include "ports/Application.h"
#include "platform/win32/app/Win32MainWindow.h"
#include "platform/win32/workflow/Win32ProgressView.h"
#include "win/app/WineSupport.h"

namespace kelto {
namespace {

using win32::TMainControl;
using namespace std::chrono_literals;

// Records what the window forwards; the update command can be made to fail.
struct RecordingEvents : IMainWindowEvents {
  std::vector<std::string> Calls;
  bool FailUpdate = false;
  void FormClose() override { Calls.push_back("FormClose"); }
  int WmCheck() override {
    Calls.push_back("WmCheck");
    return 1;
  }
  void TrayIconDblClick() override {
    Calls.push_back("TrayIconDblClick");
    if (FailUpdate) throw std::runtime_error("Invalid response from server");
  }
  std::vector<TTrayMenuItem> TrayMenu() const override { return {}; }
  void TrayMenuClick(TTrayCommand) override { Calls.push_back("TrayMenuClick"); }
  void KeltoImageClick() override { Calls.push_back("KeltoImageClick"); }
  void CheckDriversImageClick() override { Calls.push_back("CheckDriversImageClick"); }
  void ShowHiddenComboBoxClick() override { Calls.push_back("ShowHiddenComboBoxClick"); }
  void DevicesTreeViewChange() override { Calls.push_back("DevicesTreeViewChange"); }
};

class Win32MainWindowTest : public ::testing::Test {
 protected:
  Win32MainWindowTest() {
    application.OnException = [this](std::exception_ptr e) { errors.push_back(TApplication::ExceptionMessage(e)); };
    window.SetEvents(&events);
  }
  bool Has(const std::string& call) const {
    return std::find(events.Calls.begin(), events.Calls.end(), call) != events.Calls.end();
  }

  TApplication application;
  std::vector<std::string> errors;
  RecordingEvents events;
  win32::TWin32MainWindow window{GetModuleHandleA(nullptr), application};
};

TEST_F(Win32MainWindowTest, CreatedHiddenWithTheLayoutsControls) {
  HWND main = window.Handle();
  EXPECT_EQ(wintest::WindowText(main), "Kelto Driver");
  RECT bounds{};
  GetWindowRect(main, &bounds);
  EXPECT_EQ(bounds.right - bounds.left, 939);
  EXPECT_EQ(bounds.bottom - bounds.top, 746);
  EXPECT_FALSE(IsWindowVisible(main));

  struct Expected {
    TMainControl Control;
    const char* ClassName;
    bool ShownWithWindow;
  };
  for (const Expected& e :
       {Expected{TMainControl::CoolBar1, "ReBarWindow32", true}, Expected{TMainControl::SettingPanel, "Static", true},
        Expected{TMainControl::KeltoImage, "Static", true}, Expected{TMainControl::CheckDriversImage, "Static", true},
        Expected{TMainControl::ShowHiddenComboBox, "Button", false},
        Expected{TMainControl::ProgressBar, "msctls_progress32", false},
        Expected{TMainControl::TotalProgressBar, "msctls_progress32", false},
        Expected{TMainControl::DevicesTreeView, "SysTreeView32", true},
        Expected{TMainControl::Splitter1, "KeltoAgentSplitter", true},
        Expected{TMainControl::AdvancedInfoListView, "SysListView32", true},
        Expected{TMainControl::StatusBar, "msctls_statusbar32", true}}) {
    HWND control = window.Control(e.Control);
    ASSERT_TRUE(IsWindow(control)) << e.ClassName;
    EXPECT_EQ(wintest::ClassOf(control), e.ClassName);
    EXPECT_EQ((GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0, e.ShownWithWindow) << e.ClassName;
    EXPECT_FALSE(IsWindowVisible(control)) << e.ClassName;
  }
  EXPECT_EQ(wintest::WindowText(window.Control(TMainControl::ShowHiddenComboBox)), "Show Hidden Devices");
}

TEST_F(Win32MainWindowTest, ControlsCarryTheirSettings) {
  HWND tree = window.Control(TMainControl::DevicesTreeView);
  EXPECT_EQ(SendMessageA(tree, TVM_GETINDENT, 0, 0), 19);
  RECT treeRect{};
  GetWindowRect(tree, &treeRect);
  EXPECT_EQ(treeRect.right - treeRect.left, 353);

  HWND list = window.Control(TMainControl::AdvancedInfoListView);
  EXPECT_EQ(GetWindowLongA(list, GWL_STYLE) & LVS_TYPEMASK, LVS_REPORT);
  char text[32] = {};
  LVCOLUMNA column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.pszText = text;
  column.cchTextMax = sizeof text;
  ASSERT_TRUE(SendMessageA(list, LVM_GETCOLUMNA, 0, reinterpret_cast<LPARAM>(&column)));
  EXPECT_STREQ(text, "Name");
  EXPECT_EQ(column.cx, 150);
  ASSERT_TRUE(SendMessageA(list, LVM_GETCOLUMNA, 1, reinterpret_cast<LPARAM>(&column)));
  EXPECT_STREQ(text, "Data");
  EXPECT_FALSE(SendMessageA(list, LVM_GETCOLUMNA, 2, reinterpret_cast<LPARAM>(&column)));

  int edges[4] = {};
  EXPECT_EQ(SendMessageA(window.Control(TMainControl::StatusBar), SB_GETPARTS, 4, reinterpret_cast<LPARAM>(edges)), 3);
  EXPECT_EQ(edges[0], 150);
  EXPECT_EQ(edges[1], 300);
  EXPECT_EQ(edges[2], 450);

  EXPECT_TRUE(GetWindowLongA(window.Control(TMainControl::ProgressBar), GWL_STYLE) & PBS_SMOOTH);
  window.SetDetailsDoubleBuffered();
  EXPECT_TRUE(SendMessageA(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_DOUBLEBUFFER);
  window.SetCaption("Kelto Agent");
  EXPECT_EQ(wintest::WindowText(window.Handle()), "Kelto Agent");
}

TEST_F(Win32MainWindowTest, ProgressViewDrivesTheBarsAndTheTrayHint) {
  win32::TWin32ProgressView progress(window);
  HWND current = window.Control(TMainControl::ProgressBar);
  HWND total = window.Control(TMainControl::TotalProgressBar);
  progress.SetProgressBarsVisible(true);
  EXPECT_TRUE(GetWindowLongA(current, GWL_STYLE) & WS_VISIBLE);
  EXPECT_TRUE(GetWindowLongA(total, GWL_STYLE) & WS_VISIBLE);

  progress.ShowProgressBar(TProgressBarId::Current, 30, 120);
  progress.ShowProgressBar(TProgressBarId::Total, 2, 3);
  EXPECT_EQ(SendMessageA(current, PBM_GETPOS, 0, 0), 30);
  EXPECT_EQ(SendMessageA(current, PBM_GETRANGE, FALSE, 0), 120);
  EXPECT_EQ(SendMessageA(total, PBM_GETPOS, 0, 0), 2);
  EXPECT_EQ(SendMessageA(total, PBM_GETRANGE, FALSE, 0), 3);

  progress.SetTrayHint("Downloading 40%");
  EXPECT_EQ(window.Tray().Hint(), "Downloading 40%");
  progress.SetProgressBarsVisible(false);
  EXPECT_FALSE(GetWindowLongA(current, GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(GetWindowLongA(total, GWL_STYLE) & WS_VISIBLE);
}

TEST_F(Win32MainWindowTest, MessagesReachTheController) {
  window.PostCheck();
  PostMessageA(window.Handle(), win32::TWin32MainWindow::kTrayCallback, 1, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(wintest::PumpUntil([&] { return events.Calls.size() == 2; }, 5s));
  EXPECT_EQ(events.Calls, (std::vector<std::string>{"WmCheck", "TrayIconDblClick"}));
  EXPECT_EQ(SendMessageA(window.Handle(), kWmCheck, 0, 0), 1);

  SendMessageA(window.Control(TMainControl::SettingPanel), WM_COMMAND, MAKEWPARAM(0, STN_CLICKED),
               reinterpret_cast<LPARAM>(window.Control(TMainControl::KeltoImage)));
  EXPECT_TRUE(Has("KeltoImageClick"));
}

TEST_F(Win32MainWindowTest, HandlerErrorsGoToTheApplicationsHandler) {
  events.FailUpdate = true;
  SendMessageA(window.Handle(), win32::TWin32MainWindow::kTrayCallback, 1, WM_LBUTTONDBLCLK);
  EXPECT_EQ(errors, (std::vector<std::string>{"Invalid response from server"}));
  EXPECT_TRUE(IsWindow(window.Handle()));
}

TEST_F(Win32MainWindowTest, CloseRequestRunsFormCloseAndEndsTheLoop) {
  window.PostClose();
  MSG message;
  bool quit = false;
  while (!quit && GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  quit = message.message == WM_QUIT;
  EXPECT_TRUE(quit);
  EXPECT_FALSE(IsWindow(window.Handle()));
  EXPECT_EQ(events.Calls, (std::vector<std::string>{"FormClose"}));
}

}  // namespace
}  // namespace kelto
