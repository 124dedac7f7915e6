#pragma once

#include <windows.h>
#include <commdlg.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ports/ExceptionTracking.h"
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

// What the user is told about an exception: its class, and its message when it is an exception object.
struct TExceptionText {
  std::string ClassName;
  std::optional<std::string> Message;
  // The message, or the class name for a raised object that is not an exception.
  const std::string& Shown() const { return Message ? *Message : ClassName; }
};
TExceptionText DescribeException(std::exception_ptr error);

// The file-save prompt of SaveBtnClick; GetSaveFileNameA unless a test puts a recorder in its place.
using TSaveFilePrompt = std::function<bool(OPENFILENAMEA& options)>;
void SetSaveFilePrompt(TSaveFilePrompt prompt);

// The crash report dialog for one exception: a short explanation with the message, and a details area with
// the report, which the user can send, save or copy.
class TExceptionDialogHttp {
 public:
  // raiseStack: the reporting thread's stack as it was at the raise, taken when the exception was handed over.
  TExceptionDialogHttp(std::exception_ptr error, const TThreadInfo* thread, std::optional<TRawStack> raiseStack,
                       std::uintptr_t raiseAddress, std::string applicationTitle, std::string reportAddress);
  TExceptionDialogHttp(const TExceptionDialogHttp&) = delete;
  TExceptionDialogHttp& operator=(const TExceptionDialogHttp&) = delete;

  // Runs the dialog modally until a button or the system menu closes it.
  void ShowModal();

  std::string GetReportAsText() const;
  void CopyReportToClipboard() const;
  void SaveToLogFile(const std::string& fileName) const;
  void SetDetailsVisible(bool value);

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK KeyPreviewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR self);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);

  void FormCreate();
  void FillOpeningLines();
  void FormShow();
  void FormKeyDown();
  void FormPaint();
  void FormResize();
  void UMCreateDetails();
  void CreateDetails();
  void BeforeCreateDetails();
  void AfterCreateDetails();
  void AddDetailLines(const std::vector<std::string>& lines);
  void UpdateTextMemoScrollbars();
  void SendBtnClick();
  void SaveBtnClick();
  void DetailsBtnClick() { SetDetailsVisible(!FDetailsShown); }

  HWND Control(int id) const { return GetDlgItem(window_, id); }
  int ClientHeight() const;
  void SetClientHeight(int height);
  void SetOuterHeight(int height);

  bool FDetailsShown = false;
  DWORD FReportThreadId = 0;
  HWND FFocusedControl = nullptr;
  int FCompactHeight = 0;
  int FExpandedHeight = 0;

  std::exception_ptr error_;
  std::optional<TThreadInfo> thread_;
  std::optional<TRawStack> raiseStack_;
  std::uintptr_t raiseAddress_ = 0;
  std::string title_;
  std::string reportAddress_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  HFONT fixedFont_ = nullptr;
  std::vector<std::string> details_;
  // Height limits; none while the dialog resizes itself.
  bool limitsActive_ = false;
  int minHeight_ = 0, maxHeight_ = 0;
};

}  // namespace kelto::win32
