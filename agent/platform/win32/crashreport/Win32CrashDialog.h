#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "crashreport/CrashDialogModel.h"
#include "platform/win32/Win32Handle.h"
#include "platform/win32/crashreport/Win32ExceptionTracking.h"

namespace kelto::win32 {

// Control identifiers of the crash report dialog, for tests that read it back.
enum TExceptDlgControl : int {
  kTextMemoId = 1001,
  kOkBtnId = IDOK,
  kSendBtnId = 1002,
  kSaveBtnId = 1003,
  kDetailsBtnId = 1004,
  kBevelDetailsId = 1005,
  kDetailsMemoId = 1006,
};
inline constexpr UINT UM_CREATEDETAILS = WM_USER + 0x100;

// The crash report dialog for one exception: draws its TCrashDialogModel (the explanation, the details area
// with the report, the buttons' states) and hands the user's clicks and Ctrl+C to it.
class TWin32CrashDialog {
 public:
  // raiseStack: the reporting thread's stack as it was at the raise, taken when the exception was handed over.
  TWin32CrashDialog(std::exception_ptr error, const TThreadInfo* thread, std::optional<TRawStack> raiseStack,
                    std::uintptr_t raiseAddress, std::string applicationTitle, std::string reportAddress);
  // The report of a crash that ended the process: complete from the start.
  explicit TWin32CrashDialog(const TEarlierCrash& earlier);
  TWin32CrashDialog(const TWin32CrashDialog&) = delete;
  TWin32CrashDialog& operator=(const TWin32CrashDialog&) = delete;

  // Runs the dialog modally until a button or the system menu closes it.
  void ShowModal();

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK KeyPreviewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR self);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);

  void FormCreate();
  void FormShow();
  void FormPaint();
  void FormResize();
  void CreateDetails();
  void CopyReport();
  void SendReport();
  void SaveReport();
  void ShowDetailsText();
  void ShowButtonStates();
  void ShowDetailsArea();
  void UpdateTextMemoScrollbars();

  HWND Control(int id) const { return GetDlgItem(window_, id); }
  int ClientHeight() const;
  void SetClientHeight(int height);
  void SetOuterHeight(int height);

  TCrashDialogModel model_;
  DWORD reportThreadId_ = 0;
  HWND focusedControl_ = nullptr;
  std::optional<TRawStack> raiseStack_;
  int compactHeight_ = 0;
  int expandedHeight_ = 0;
  HWND window_ = nullptr;
  TUniqueFont font_;
  TUniqueFont fixedFont_;
  // Height limits; none while the dialog resizes itself.
  bool limitsActive_ = false;
  int minHeight_ = 0, maxHeight_ = 0;
};

}  // namespace kelto::win32
