/*
 * Tests the Windows crash dialog that ExceptionHandler shows. A TDialogDriver callback runs while
 * the dialog is open, reads control rectangles, fonts, styles, tracking limits and tooltips
 * through the helpers below, then clicks OK so the dialog closes. One test installs a CBT hook to
 * capture the button states at activation. Another opens a window with a focused edit to check the
 * control hierarchy in the details text. Thread tests register threads with DescribeCurrentThread
 * and pump messages until a worker's reported exception is shown. The last test checks the symbol
 * locator with DbgHelp off.
 */
#include <windows.h>
#include <commctrl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "win/support/DialogDriver.h"
#include "crashreport/ReportText.h"
#include "platform/win32/crashreport/Win32CrashHandler.h"
#include "platform/win32/crashreport/Win32ExceptionTracking.h"
#include "ports/KeltoException.h"

namespace kelto {
namespace {

using test::Click;
using test::TDialogDriver;
using test::TextOf;
using test::TWatchdog;
using ::testing::HasSubstr;

// Converts a control's screen rectangle to the dialog's client coordinates, so it can be compared
// with fixed positions such as {403, 4, 478, 29}.
RECT ClientRectOf(HWND dialog, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  // A RECT is laid out as two POINTs, so mapping two points converts both corners.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

int ClientHeight(HWND dialog) {
  RECT r{};
  GetClientRect(dialog, &r);
  // GetClientRect always reports left and top as zero, so bottom is the client height.
  return r.bottom;
}

int OuterHeight(HWND dialog) {
  RECT r{};
  GetWindowRect(dialog, &r);
  return r.bottom - r.top;
}

// Sends WM_GETMINMAXINFO straight to the dialog procedure to read its current tracking limits
// without resizing the window.
MINMAXINFO Limits(HWND dialog) {
  MINMAXINFO info{};
  // Preset large, so a maximum the dialog leaves untouched reads as unbounded rather than zero.
  info.ptMaxTrackSize = {100000, 100000};
  SendMessageA(dialog, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  return info;
}

std::string FaceName(HWND control) {
  LOGFONTA font{};
  // WM_GETFONT returns the control's font handle, and GetObjectA fills the LOGFONTA that describes
  // it.
  GetObjectA(reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font.lfFaceName;
}

LONG_PTR Style(HWND dialog, int id) {
  return GetWindowLongPtrA(GetDlgItem(dialog, id), GWL_STYLE);
}

// EnumThreadWindows callback that compares class names case-insensitively; returning FALSE on the
// first tooltip window stops the enumeration and leaves its handle in the caller's variable.
BOOL CALLBACK FindToolTips(HWND window, LPARAM result) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  if (lstrcmpiA(name, TOOLTIPS_CLASSA) != 0) return TRUE;
  *reinterpret_cast<HWND*>(result) = window;
  return FALSE;
}

// The defaults are the opposite of what the test expects (send, save and details enabled, OK
// disabled), so values the hook never recorded fail the assertions.
struct TButtonsOnActivation {
  bool seen = false, send = true, save = true, ok = false, details = true;
} gButtonsOnActivation;

LRESULT CALLBACK RecordButtonsOnActivation(int code, WPARAM wParam, LPARAM lParam) {
  HWND dialog = reinterpret_cast<HWND>(wParam);
  // For HCBT_ACTIVATE, wParam is the window being activated. The Send button picks out the crash
  // dialog, and seen keeps only the first activation.
  if (code == HCBT_ACTIVATE && !gButtonsOnActivation.seen && GetDlgItem(dialog, win32::kSendBtnId) != nullptr) {
    gButtonsOnActivation = {true, IsWindowEnabled(GetDlgItem(dialog, win32::kSendBtnId)) != FALSE,
                            IsWindowEnabled(GetDlgItem(dialog, win32::kSaveBtnId)) != FALSE,
                            IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE,
                            IsWindowEnabled(GetDlgItem(dialog, win32::kDetailsBtnId)) != FALSE};
  }
  // Passes the event on; the hook handle argument is ignored.
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(CrashDialogControls, LayoutCaptionsAndTheDetailsToggle) {
  TWatchdog watchdog(60000);
  std::ostringstream log;
  // Every callback in this file ends by clicking OK, which closes the dialog so the call that
  // showed it can return.
  TDialogDriver driver([&](HWND dialog) {
    using namespace win32;
    // Compact on open: the client area ends at the bevel, and the window cannot grow taller.
    EXPECT_EQ(ClientHeight(dialog), 119);
    // Collapsed, the minimum and maximum track heights both equal this outer height, so the user
    // cannot resize vertically.
    const int compact = OuterHeight(dialog);
    EXPECT_EQ(Limits(dialog).ptMinTrackSize.y, compact);
    EXPECT_EQ(Limits(dialog).ptMaxTrackSize.y, compact);
    EXPECT_EQ(Limits(dialog).ptMinTrackSize.x, 200);

    // The buttons are 75 by 25 and start 28 apart: tops at 4, 32, 60 and 88.
    const struct {
      int id;
      const char* caption;
      RECT place;
    } buttons[] = {
        {IDOK, "&OK", {403, 4, 478, 29}},
        {kSendBtnId, "&Send", {403, 32, 478, 57}},
        {kSaveBtnId, "&Save", {403, 60, 478, 85}},
        {kDetailsBtnId, "&Details >>", {403, 88, 478, 113}},
    };
    for (const auto& b : buttons) {
      EXPECT_EQ(TextOf(GetDlgItem(dialog, b.id)), b.caption);
      const RECT r = ClientRectOf(dialog, b.id);
      EXPECT_TRUE(EqualRect(&r, &b.place)) << b.caption << " at " << r.left << "," << r.top;
      EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, b.id))) << b.caption;
    }
    // OK is the default push button, so Enter closes the dialog.
    EXPECT_TRUE(Style(dialog, IDOK) & BS_DEFPUSHBUTTON);
    const RECT text = ClientRectOf(dialog, kTextMemoId);
    EXPECT_EQ(text.left, 56);
    EXPECT_EQ(text.top, 8);
    // The text memo spans 56 to 388 horizontally; its right edge of 388 is checked again after
    // widening.
    EXPECT_EQ(text.right - text.left, 332);
    EXPECT_EQ(text.bottom - text.top, 105);
    EXPECT_TRUE(Style(dialog, kTextMemoId) & ES_READONLY);
    EXPECT_FALSE(Style(dialog, kTextMemoId) & WS_BORDER);
    EXPECT_FALSE(Style(dialog, kTextMemoId) & WS_VSCROLL);  // five lines fit
    EXPECT_EQ(FaceName(GetDlgItem(dialog, kTextMemoId)), "MS Sans Serif");
    EXPECT_EQ(FaceName(GetDlgItem(dialog, kDetailsMemoId)), "Courier New");
    EXPECT_TRUE((Style(dialog, kDetailsMemoId) & (ES_READONLY | WS_HSCROLL | WS_VSCROLL)) ==
                (ES_READONLY | WS_HSCROLL | WS_VSCROLL));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, kDetailsMemoId)));
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDOK));

    // Shown: the designed height, the memo down to 3 pixels above the bottom, resizable within limits.
    Click(dialog, kDetailsBtnId);
    EXPECT_EQ(TextOf(GetDlgItem(dialog, kDetailsBtnId)), "<< &Details");
    // Expanding grows the client area from 119 to 283, and the details memo fills 129 to 280.
    EXPECT_EQ(ClientHeight(dialog), 283);
    const RECT memo = ClientRectOf(dialog, kDetailsMemoId);
    EXPECT_EQ(memo.top, 129);
    EXPECT_EQ(memo.bottom, 283 - 3);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, kDetailsMemoId)));
    // Expanded, the dialog can shrink to 100 pixels above its collapsed height and grow to the
    // screen height.
    EXPECT_EQ(Limits(dialog).ptMinTrackSize.y, compact + 100);
    EXPECT_EQ(Limits(dialog).ptMaxTrackSize.y, GetSystemMetrics(SM_CYSCREEN));

    // The user's expanded height stays while the dialog lives; the anchors follow it.
    RECT outer{};
    GetWindowRect(dialog, &outer);
    // Adds 40 to the width and 100 to the height. The client height becomes 383, and the details
    // memo still ends 3 above the bottom. Right-anchored OK moves from 403 to 443, and the text
    // memo's right edge moves from 388 to 428.
    SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left + 40, OuterHeight(dialog) + 100,
                 SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(ClientHeight(dialog), 383);
    EXPECT_EQ(ClientRectOf(dialog, kDetailsMemoId).bottom, 383 - 3);
    EXPECT_EQ(ClientRectOf(dialog, IDOK).left, 443);
    EXPECT_EQ(ClientRectOf(dialog, kTextMemoId).right, 388 + 40);
    // Three collapse/expand rounds. Each one logs the compact outer height and then a client
    // height of 383, not the designed 283, so the user's height is restored every time.
    for (int i = 0; i < 3; ++i) {
      Click(dialog, kDetailsBtnId);
      log << TextOf(GetDlgItem(dialog, kDetailsBtnId)) << "," << OuterHeight(dialog) << ";";
      Click(dialog, kDetailsBtnId);
      log << TextOf(GetDlgItem(dialog, kDetailsBtnId)) << "," << ClientHeight(dialog) << ";";
    }
    std::ostringstream expected;
    for (int i = 0; i < 3; ++i) expected << "&Details >>," << compact << ";<< &Details,383;";
    EXPECT_EQ(log.str(), expected.str());

    // The hints.
    HWND tips = nullptr;
    // Tooltip windows are top-level popups, so enumerating this thread's windows finds the one the
    // dialog created.
    EnumThreadWindows(GetCurrentThreadId(), FindToolTips, reinterpret_cast<LPARAM>(&tips));
    ASSERT_NE(tips, nullptr);
    const std::pair<int, const char*> hints[] = {
        {kTextMemoId, "Use Ctrl+C to copy the report to the clipboard"},
        {kSaveBtnId, "Save bug report"},
        {kDetailsBtnId, "Show or hide additional information"},
    };
    for (const auto& [id, hint] : hints) {
      char text[128] = {};
      TTTOOLINFOA tool{};
      tool.cbSize = TTTOOLINFOA_V2_SIZE;
      tool.hwnd = dialog;
      // Looks each tool up with the dialog as hwnd and the control's handle as uId, the pair under
      // which each hint must have been registered.
      tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(dialog, id));
      tool.lpszText = text;
      // wParam gives the size of the buffer that receives the hint text.
      SendMessageA(tips, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&tool));
      EXPECT_STREQ(text, hint);
    }
    Click(dialog, IDOK);
  });
  // Shows the dialog for this exception; the driver's callback runs while it is open.
  ExceptionHandler(std::make_exception_ptr(EKeltoException("Invalid response from server")));
  // Without this check, a callback that never ran would skip every expectation inside it and the
  // test would still pass.
  EXPECT_TRUE(driver.Fired());
}

TEST(CrashDialogControls, SendAndSaveWaitForTheReport) {
  TWatchdog watchdog(60000);
  TDialogDriver driver([&](HWND dialog) { Click(dialog, IDOK); });
  // A CBT hook sees the dialog activate before any posted message runs.
  gButtonsOnActivation = {};
  // A hook for the current thread only, so a null module handle is allowed.
  HHOOK hook = SetWindowsHookExA(WH_CBT, RecordButtonsOnActivation, nullptr, GetCurrentThreadId());
  ExceptionHandler(std::make_exception_ptr(EKeltoException("x")));
  // Removed once the dialog has closed, so later tests run without it.
  UnhookWindowsHookEx(hook);
  EXPECT_TRUE(driver.Fired());
  // Asserted so the flags below are never read if the hook never saw the dialog.
  ASSERT_TRUE(gButtonsOnActivation.seen);
  EXPECT_FALSE(gButtonsOnActivation.send);
  EXPECT_FALSE(gButtonsOnActivation.save);
  EXPECT_TRUE(gButtonsOnActivation.ok);
  EXPECT_FALSE(gButtonsOnActivation.details);
}

TEST(CrashDialogControls, LongMessageScrollsAndTheFocusedControlIsReported) {
  TWatchdog watchdog(60000);
  // A top-level window with a focused child edit, whose hierarchy the report must list.
  HWND form = CreateWindowExA(0, "STATIC", "Kelto Agent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                              nullptr, GetModuleHandleA(nullptr), nullptr);
  HWND edit = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 10, 10, 100, 20, form, reinterpret_cast<HMENU>(42),
                              GetModuleHandleA(nullptr), nullptr);
  SetFocus(edit);
  ASSERT_EQ(GetFocus(), edit);
  bool scrolls = false, formDisabled = false;
  std::string details;
  TDialogDriver driver([&](HWND dialog) {
    // Read inside the callback, because the dialog's controls are destroyed once it closes.
    scrolls = Style(dialog, win32::kTextMemoId) & WS_VSCROLL;
    formDisabled = !IsWindowEnabled(form);
    details = TextOf(GetDlgItem(dialog, win32::kDetailsMemoId));
    Click(dialog, IDOK);
  });
  std::string message;
  // Twenty lines, against the five the text memo shows, so it needs a vertical scroll bar.
  for (int i = 1; i <= 20; ++i) message += "Line " + std::to_string(i) + "\n";
  ExceptionHandler(std::make_exception_ptr(EKeltoException(message)));
  EXPECT_TRUE(driver.Fired());
  EXPECT_TRUE(scrolls);
  EXPECT_TRUE(formDisabled);  // modal to the whole application
  // Enabled again after the dialog closes.
  EXPECT_TRUE(IsWindowEnabled(form));
  // The focused edit comes first, then its parent window, then the delimiter line.
  EXPECT_THAT(details, HasSubstr("\r\nActive Controls hierarchy:\r\nEdit \"42\"\r\nStatic \"Kelto Agent\"\r\n" +
                                 DelimiterLine() + "\r\n"));
  // The hierarchy is the last section of the details.
  EXPECT_TRUE(details.ends_with("Static \"Kelto Agent\"\r\n" + DelimiterLine() + "\r\n"));
  DestroyWindow(form);
}

// A thread of the agent, registered by the hook on thread creation, that waits until it is told to end.
class TWaitingThread {
 public:
  // Blocks until the thread has described itself and stored its id, so Id() is valid and the
  // thread is registered once construction returns.
  TWaitingThread(const char* className, const char* name) {
    thread_ = std::thread([this, className, name] {
      DescribeCurrentThread(className, name);
      id_ = GetCurrentThreadId();
      SetEvent(started_);
      // Stays alive until the destructor signals stop_, so the thread is still there when a report
      // is built.
      WaitForSingleObject(stop_, INFINITE);
    });
    WaitForSingleObject(started_, INFINITE);
  }
  // Signals and joins before closing the handles, because the thread still waits on stop_.
  ~TWaitingThread() {
    SetEvent(stop_);
    thread_.join();
    CloseHandle(started_);
    CloseHandle(stop_);
  }
  DWORD Id() const { return id_; }

 private:
  // Manual-reset events created unsignalled by the member initializers, so both exist before the
  // constructor body starts the thread.
  HANDLE started_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id_ = 0;
  std::thread thread_;
};

// The source line of the definition just below; the locator must give it both as the procedure's
// first line and for an address just inside it.
constexpr unsigned kDownloadPackageLine = __LINE__ + 1;
// Not inlined, so it keeps its own frame and its address is the real start of its code.
[[gnu::noinline]] void DownloadPackage() {
  throw EKeltoException("Download failed");
}

TEST(CrashDialogThreads, OtherThreadsAreTracedAndAThreadCanReportItsException) {
  TWatchdog watchdog(60000);
  // Created first, so it is registered and waiting while the report is built.
  TWaitingThread waiting("TRequestThread", "request");
  std::string details;
  TDialogDriver driver([&](HWND dialog) {
    details = TextOf(GetDlgItem(dialog, win32::kDetailsMemoId));
    Click(dialog, IDOK);
  });
  DWORD reporter = 0;
  // The worker registers itself, throws, and reports the exception from its catch block.
  std::thread worker([&] {
    DescribeCurrentThread("TWorker", "download");
    reporter = GetCurrentThreadId();
    try {
      DownloadPackage();
    } catch (...) {
      ReportThreadException(std::current_exception());
    }
  });
  // Joined before pumping, so the worker has ended and left the registry before the report is
  // processed.
  worker.join();
  // The report arrives as a message of the user-interface thread.
  for (MSG message; !driver.Fired() && GetMessageA(&message, nullptr, 0, 0) > 0;) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  char reporterHex[16];
  // The Thread line gives the id as eight uppercase hex digits; the exception line gives it in
  // decimal.
  wsprintfA(reporterHex, "%08X", reporter);
  EXPECT_THAT(details, HasSubstr("\r\nThread: " + std::string(reporterHex) + " [TWorker] \"download\"\r\n"));
  EXPECT_THAT(details, HasSubstr("\r\nException thread ID = " + std::to_string(reporter) + "\r\n"));
  EXPECT_THAT(details, HasSubstr("DownloadPackage() (Line "));
  // The waiting thread is traced; the reporting one has ended and left the registry.
  char waitingHex[16];
  wsprintfA(waitingHex, "%08X", waiting.Id());
  EXPECT_THAT(details, HasSubstr("\r\nCall stack for thread " + std::to_string(waiting.Id()) + " " + waitingHex +
                                 " [TRequestThread] \"request\" \"request\"\r\nStack list, generated "));
  // The worker ended before the report was built, so it has no call-stack section.
  EXPECT_THAT(details, ::testing::Not(HasSubstr("Call stack for thread " + std::to_string(reporter) + " ")));
}

TEST(CrashDialogSymbols, TheAddressTableAloneNamesOurCode) {
  // DbgHelp off: only the table beside the executable can know this procedure and its line.
  win32::TSymbolLocator locator(false);
  // Eight bytes past the entry lies inside the body, so the locator must find the enclosing
  // procedure and its start.
  const TCodeAddress address = reinterpret_cast<std::uintptr_t>(&DownloadPackage) + 8;
  const TLocation location = locator.Locate(address);
  EXPECT_EQ(location.ModuleName, "crashreport_win_tests.exe");
  EXPECT_EQ(location.ProcedureName, "kelto::(anonymous namespace)::DownloadPackage()");
  EXPECT_EQ(location.ProcedureStart, reinterpret_cast<std::uintptr_t>(&DownloadPackage));
  EXPECT_EQ(location.SourceName, "DialogControlsTest.cpp");
  EXPECT_EQ(location.UnitName, "DialogControlsTest");
  EXPECT_EQ(location.LineNumber, kDownloadPackageLine);
  EXPECT_EQ(location.ProcedureFirstLine, kDownloadPackageLine);
  EXPECT_THAT(StackLine(address, location),
              HasSubstr("] DialogControlsTest.kelto::(anonymous namespace)::DownloadPackage() (Line " +
                        std::to_string(kDownloadPackageLine) + ", \"DialogControlsTest.cpp\" + 0) + $"));
}

}  // namespace
}  // namespace kelto
