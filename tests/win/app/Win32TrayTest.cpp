#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include "ports/Application.h"
#include "app/StatusMessage.h"
#include "platform/win32/app/Win32MainWindow.h"
#include "win/app/WineSupport.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;

class Win32TrayTest : public ::testing::Test {
 protected:
  TApplication application;
  win32::TWin32MainWindow window{GetModuleHandleA(nullptr), application};
  win32::TWin32TrayView& tray = window.Tray();
};

TEST_F(Win32TrayTest, AnimationFramesComeFromTheAgentsResources) {
  wintest::AgentResources agent;
  ASSERT_NE(agent.Get(), nullptr);
  tray.LoadAnimationFrames(agent.Get());
  EXPECT_EQ(tray.FrameCount(), 8u);
  tray.StartAnimation();
  wintest::PumpUntil([] { return false; }, 300ms);
  tray.StopAnimation();
}

TEST_F(Win32TrayTest, MissingFrameRaisesTheResourceError) {
  try {
    tray.LoadAnimationFrames(GetModuleHandleA(nullptr));  // the test program carries no frames
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Resource ICON1 not found");
  }
  EXPECT_EQ(tray.FrameCount(), 0u);
}

// Wine draws a balloon 2 s after it is asked for and keeps it at least 10 s; the agent's Delay still ends it.
TEST_F(Win32TrayTest, BalloonShowsAndIsRemovedAfterItsDelay) {
  ASSERT_TRUE(tray.CanShowBalloons()) << "the fixture's X display hosts the notification area";
  const std::string text = "Balloon test " + std::to_string(GetCurrentProcessId());
  const auto start = std::chrono::steady_clock::now();
  ShowStatusMessage(tray, text, 5000, 2);
  EXPECT_EQ(tray.Hint(), text);
  EXPECT_TRUE(wintest::PumpUntil([&] { return wintest::BalloonShown(text); }, 8s));
  EXPECT_TRUE(wintest::PumpUntil([&] { return !wintest::BalloonShown(text); }, 8s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 9s);
}

TEST_F(Win32TrayTest, WithoutAnIconNothingIsShown) {
  tray.Remove();
  EXPECT_FALSE(tray.CanShowBalloons());
  const std::string text = "No tray " + std::to_string(GetCurrentProcessId());
  ShowStatusMessage(tray, text, 1000, 2);
  EXPECT_FALSE(wintest::PumpUntil([&] { return wintest::BalloonShown(text); }, 3s));
  EXPECT_EQ(tray.Hint(), text);
}

// Explorer restarts: its icons are gone and it broadcasts "TaskbarCreated", which the elevated agent lets through.
TEST_F(Win32TrayTest, IconComesBackWhenTheTaskbarIsCreatedAgain) {
  ASSERT_TRUE(tray.CanShowBalloons()) << "the fixture's X display hosts the notification area";
  NOTIFYICONDATAA data{};
  data.cbSize = sizeof data;
  data.hWnd = window.Handle();
  data.uID = 1;
  data.uFlags = NIF_TIP;
  lstrcpyA(data.szTip, "probe");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
  ASSERT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &data)) << "the icon is gone";

  const UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
  PostMessageA(window.Handle(), taskbarCreated, 0, 0);
  EXPECT_TRUE(wintest::PumpUntil([&] { return Shell_NotifyIconA(NIM_MODIFY, &data) != FALSE; }, 5s));
}

}  // namespace
}  // namespace kelto
