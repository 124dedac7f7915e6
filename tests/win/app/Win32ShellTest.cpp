// The agent's questions on real Windows controls: with the main window hidden, a box must stand on its own (no
// owner, so it gets a taskbar button) and still keep the agent's windows disabled. That it stands in front
// (MB_TOPMOST) is not observable under Wine 8, which leaves WS_EX_TOPMOST off a message box.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/win32/app/Win32Shell.h"
#include "win/app/WineSupport.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;

struct TBoxSeen {
  HWND Owner = nullptr;
  bool AgentWindowEnabled = true;
};

BOOL CALLBACK FindBox(HWND window, LPARAM found) {
  char className[16] = {};
  GetClassNameA(window, className, sizeof className);
  if (std::string(className) != "#32770" || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

TEST(Win32Shell, QuestionsStandOnTheirOwn) {
  // A window destroyed by an earlier test leaves its quit message queued, which would end the box at once.
  for (MSG message; PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);) {
  }
  for (const TDialogModality modality : {TDialogModality::Application, TDialogModality::System}) {
    SCOPED_TRACE(static_cast<int>(modality));
    // A hidden window of this thread stands in for the agent's main window.
    HWND agentWindow =
        CreateWindowExA(0, "STATIC", "agent", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    const DWORD thread = GetCurrentThreadId();
    TBoxSeen seen;
    std::atomic<bool> answered = false;
    std::thread answerer([&] {
      for (int i = 0; i < 200 && !answered; ++i) {
        HWND box = nullptr;
        EnumThreadWindows(thread, FindBox, reinterpret_cast<LPARAM>(&box));
        if (box) {
          seen = {GetWindow(box, GW_OWNER), IsWindowEnabled(agentWindow) != 0};
          PostMessageA(box, WM_COMMAND, IDNO, 0);
          answered = true;
        }
        std::this_thread::sleep_for(50ms);
      }
    });
    win32::TWin32Shell shell;
    const TDialogResult result = shell.MessageBox("Update?", "Confirmation", TDialogButtons::YesNo,
                                                  TDialogIcon::Question, TDialogDefault::Second, modality);
    answerer.join();
    ASSERT_TRUE(answered) << "no box was shown";
    EXPECT_EQ(result, TDialogResult::No);
    EXPECT_EQ(seen.Owner, nullptr);
    if (modality == TDialogModality::Application) {
      EXPECT_FALSE(seen.AgentWindowEnabled) << "task-modal: the agent's windows wait for the answer";
    }
    EXPECT_TRUE(IsWindowEnabled(agentWindow));
    DestroyWindow(agentWindow);
  }
}

}  // namespace
}  // namespace kelto
