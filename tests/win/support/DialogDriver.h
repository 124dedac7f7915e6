#pragma once

// Drives the modal crash report dialog from inside its own message loop, and ends a hung test.

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/win32/crashreport/Win32CrashDialog.h"

namespace kelto::test {

// Ends the process when a test has not finished in time, so that no modal window is ever left waiting.
class TWatchdog {
 public:
  explicit TWatchdog(DWORD milliseconds) : done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, milliseconds] {
      if (WaitForSingleObject(done_, milliseconds) == WAIT_OBJECT_0) return;
      std::fprintf(stderr, "watchdog: the test did not finish, ending the process\n");
      std::fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 3);
    });
  }
  ~TWatchdog() {
    SetEvent(done_);
    thread_.join();
    CloseHandle(done_);
  }

 private:
  HANDLE done_;
  std::thread thread_;
};

inline bool IsDialogWindow(HWND window) {
  char className[32] = {};
  GetClassNameA(window, className, sizeof className);
  return std::string(className) == "#32770";
}

inline BOOL CALLBACK FindVisibleDialog(HWND window, LPARAM result) {
  if (!IsDialogWindow(window) || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(result) = window;
  return FALSE;
}

inline BOOL CALLBACK CountDialog(HWND window, LPARAM count) {
  if (IsDialogWindow(window)) ++*reinterpret_cast<int*>(count);
  return TRUE;
}

inline HWND FindCrashDialog() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindVisibleDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

inline int CountCrashDialogs() {
  int count = 0;
  EnumThreadWindows(GetCurrentThreadId(), CountDialog, reinterpret_cast<LPARAM>(&count));
  return count;
}

inline std::string TextOf(HWND window) {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Runs onReady on this (the dialog's) thread, from a thread timer that the dialog's modal loop dispatches,
// once the dialog is up and its report complete (Details enabled). onReady must close the dialog.
class TDialogDriver {
 public:
  explicit TDialogDriver(std::function<void(HWND)> onReady) : onReady_(std::move(onReady)) {
    current_ = this;
    timer_ = SetTimer(nullptr, 0, 30, Tick);
  }
  ~TDialogDriver() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  bool Fired() const { return fired_; }

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    TDialogDriver* self = current_;
    if (self == nullptr || self->fired_) return;
    HWND dialog = FindCrashDialog();
    if (dialog == nullptr || !IsWindowEnabled(GetDlgItem(dialog, win32::kDetailsBtnId))) return;
    self->fired_ = true;
    self->onReady_(dialog);
  }

  static inline TDialogDriver* current_ = nullptr;
  std::function<void(HWND)> onReady_;
  UINT_PTR timer_ = 0;
  bool fired_ = false;
};

// What a click on the button sends its dialog.
inline void Click(HWND dialog, int id) {
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

}  // namespace kelto::test
