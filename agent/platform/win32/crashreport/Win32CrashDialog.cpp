#include "platform/win32/crashreport/Win32CrashDialog.h"

#include <commctrl.h>

#include <vector>

#include "crashreport/CrashReport.h"
#include "crashreport/CrashReportSocket.h"
#include "crashreport/ReportText.h"
#include "platform/win32/crashreport/Win32Clipboard.h"
#include "platform/win32/crashreport/Win32CrashHandler.h"
#include "platform/win32/crashreport/Win32FileAppender.h"
#include "platform/win32/crashreport/Win32ReportTracking.h"
#include "platform/win32/crashreport/Win32SaveFileChooser.h"

namespace kelto::win32 {

namespace {

// The designed client area and the places of the controls in it, in pixels.
constexpr int kClientWidth = 483, kClientHeight = 283;
constexpr int kButtonsFromRight = 483 - 403;
constexpr int kTextMemoRightMargin = 483 - 388;
constexpr int kBevelTop = 119, kDetailsMemoTop = 129;

std::string WindowText(HWND window) {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::string ExecutablePath() {
  char path[MAX_PATH * 2] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  return path;
}

std::vector<TControlInfo> FocusChain(HWND control) {
  std::vector<TControlInfo> chain;
  const HWND desktop = GetDesktopWindow();
  for (HWND window = control; window != nullptr && window != desktop && IsWindow(window);
       window = GetAncestor(window, GA_PARENT)) {
    char className[256] = {};
    GetClassNameA(window, className, sizeof className);
    // Child controls are named by their identifier, windows by their caption.
    const bool child = GetWindowLongPtrA(window, GWL_STYLE) & WS_CHILD;
    chain.push_back({className, child ? std::to_string(GetDlgCtrlID(window)) : WindowText(window)});
  }
  return chain;
}

BOOL CALLBACK DisableTaskWindow(HWND window, LPARAM disabled) {
  if (IsWindowVisible(window) && IsWindowEnabled(window)) {
    reinterpret_cast<std::vector<HWND>*>(disabled)->push_back(window);
    EnableWindow(window, FALSE);
  }
  return TRUE;
}

DWORD MainThreadId() {
  const DWORD id = TWin32ExceptionTracking::Instance().MainThreadId();
  return id != 0 ? id : GetCurrentThreadId();
}

TCrashDialogFacts Facts(std::exception_ptr error, const TThreadInfo* thread, std::uintptr_t raiseAddress,
                        std::string applicationTitle, std::string reportAddress) {
  TCrashDialogFacts facts{DescribeException(error),
                          std::nullopt,
                          raiseAddress,
                          TWin32ExceptionTracking::Instance().DateTimeText(std::chrono::system_clock::now()),
                          std::move(applicationTitle),
                          ExecutablePath(),
                          std::move(reportAddress)};
  if (thread) facts.ThreadDescription = ThreadDescription(*thread);
  return facts;
}

}  // namespace

TWin32CrashDialog::TWin32CrashDialog(std::exception_ptr error, const TThreadInfo* thread,
                                     std::optional<TRawStack> raiseStack, std::uintptr_t raiseAddress,
                                     std::string applicationTitle, std::string reportAddress)
    : model_(Facts(error, thread, raiseAddress, std::move(applicationTitle), std::move(reportAddress))),
      reportThreadId_(thread ? thread->Id : MainThreadId()),
      focusedControl_(GetFocus()),
      raiseStack_(std::move(raiseStack)) {}

TWin32CrashDialog::TWin32CrashDialog(const TEarlierCrash& earlier) : model_(earlier) {}

void TWin32CrashDialog::ShowModal() {
  struct alignas(DWORD) {
    DLGTEMPLATE dialog;
    WORD menu, windowClass, title;
  } layout{};
  layout.dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_SETFOREGROUND;
  // Modal to the whole application, as the framework's modal forms are.
  std::vector<HWND> disabled;
  EnumThreadWindows(GetCurrentThreadId(), DisableTaskWindow, reinterpret_cast<LPARAM>(&disabled));
  const INT_PTR result = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), &layout.dialog, nullptr, DialogProc,
                                                 reinterpret_cast<LPARAM>(this));
  for (HWND window : disabled) EnableWindow(window, TRUE);
  if (result == -1) throw std::runtime_error("The crash report dialog could not be created");
}

INT_PTR CALLBACK TWin32CrashDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<TWin32CrashDialog*>(lParam);
    SetWindowLongPtrA(window, DWLP_USER, lParam);
    self->window_ = window;
  }
  auto* self = reinterpret_cast<TWin32CrashDialog*>(GetWindowLongPtrA(window, DWLP_USER));
  if (self == nullptr) return FALSE;
  // Nothing may unwind through the system's dialog code: an error here is told in the standard box.
  try {
    return self->Handle(message, wParam, lParam);
  } catch (...) {
    ExceptionHandler(std::current_exception());
    if (message == WM_INITDIALOG) EndDialog(window, IDCANCEL);
    return TRUE;
  }
}

INT_PTR TWin32CrashDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      FormCreate();
      FormShow();
      return FALSE;  // the focus is set: OK
    case UM_CREATEDETAILS:
      RedrawWindow(window_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
      CreateDetails();
      return TRUE;
    case WM_PAINT:
      FormPaint();
      return TRUE;
    case WM_SIZE:
      FormResize();
      return TRUE;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize.x = 200;
      if (limitsActive_) {
        info->ptMinTrackSize.y = minHeight_;
        info->ptMaxTrackSize.y = maxHeight_;
      }
      return TRUE;
    }
    case WM_KEYDOWN:
      if (wParam == 'C' && GetKeyState(VK_CONTROL) < 0) CopyReport();
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
          EndDialog(window_, LOWORD(wParam));
          return TRUE;
        case kSendBtnId:
          SendReport();
          return TRUE;
        case kSaveBtnId:
          SaveReport();
          return TRUE;
        case kDetailsBtnId:
          model_.ToggleDetails();
          ShowDetailsArea();
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

LRESULT CALLBACK TWin32CrashDialog::KeyPreviewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                                   DWORD_PTR self) {
  // The form sees every key first: Ctrl+C copies the whole report, whichever control has the focus.
  if (message == WM_KEYDOWN && wParam == 'C' && GetKeyState(VK_CONTROL) < 0) {
    try {
      reinterpret_cast<TWin32CrashDialog*>(self)->CopyReport();
    } catch (...) {
      ExceptionHandler(std::current_exception());
    }
    return 0;
  }
  if (message == WM_CHAR && wParam == 3) return 0;  // the control's own copy of its selection
  return DefSubclassProc(window, message, wParam, lParam);
}

void TWin32CrashDialog::FormCreate() {
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&classes);
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  HDC screen = GetDC(nullptr);
  const int pixelsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  const int height = -MulDiv(8, pixelsPerInch, 72);
  font_.reset(CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif"));
  fixedFont_.reset(CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "Courier New"));
  SendMessageA(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);

  struct TControlLayout {
    int id;
    const char* windowClass;
    const char* text;
    DWORD style, exStyle;
    int x, y, width, height;
  };
  const DWORD button = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  const TControlLayout controls[] = {
      {kTextMemoId, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_READONLY, 0, 56, 8, 332, 105},
      {kOkBtnId, "BUTTON", "&OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 403, 4, 75, 25},
      {kSendBtnId, "BUTTON", "&Send", button, 0, 403, 32, 75, 25},
      {kSaveBtnId, "BUTTON", "&Save", button, 0, 403, 60, 75, 25},
      {kDetailsBtnId, "BUTTON", "", button, 0, 403, 88, 75, 25},
      {kBevelDetailsId, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_ETCHEDHORZ, 0, 3, kBevelTop, 473, 9},
      {kDetailsMemoId, "EDIT", "",
       WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL |
           ES_AUTOVSCROLL,
       WS_EX_CLIENTEDGE, 4, kDetailsMemoTop, 472, 147},
  };
  for (const auto& c : controls) {
    HWND control = CreateWindowExA(c.exStyle, c.windowClass, c.text, c.style, c.x, c.y, c.width, c.height, window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(c.id == kDetailsMemoId ? fixedFont_.get() : font_.get()),
                 FALSE);
    SetWindowSubclass(control, KeyPreviewProc, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  SendMessageA(Control(kTextMemoId), EM_SETLIMITTEXT, 0, 0);
  SendMessageA(Control(kDetailsMemoId), EM_SETLIMITTEXT, 0, 0);
  SendMessageA(window_, DM_SETDEFID, kOkBtnId, 0);

  HWND tips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance, nullptr);
  const std::pair<int, const char*> hints[] = {
      {kTextMemoId, "Use Ctrl+C to copy the report to the clipboard"},
      {kSaveBtnId, "Save bug report"},
      {kDetailsBtnId, "Show or hide additional information"},
  };
  for (const auto& [id, hint] : hints) {
    TTTOOLINFOA tool{};
    tool.cbSize = TTTOOLINFOA_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(Control(id));
    tool.lpszText = const_cast<char*>(hint);
    SendMessageA(tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  }

  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrA(window_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(window_, GWL_EXSTYLE)));
  SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  expandedHeight_ = ClientHeight();
  ShowDetailsArea();
  ShowButtonStates();
  SetWindowTextA(window_, model_.Caption().c_str());

  RECT outer{};
  GetWindowRect(window_, &outer);
  const int width = outer.right - outer.left, outerHeight = outer.bottom - outer.top;
  SetWindowPos(window_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - outerHeight) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  SetWindowTextA(Control(kTextMemoId), model_.Explanation().c_str());
  UpdateTextMemoScrollbars();
  ShowDetailsText();
}

void TWin32CrashDialog::FormShow() {
  MessageBeep(MB_ICONERROR);
  // The report takes a while: build it once the dialog has been painted.
  PostMessageA(window_, UM_CREATEDETAILS, 0, 0);
  SetFocus(Control(kOkBtnId));
}

void TWin32CrashDialog::CreateDetails() {
  HCURSOR cursor = SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));  // IDC_WAIT
  HWND memo = Control(kDetailsMemoId);
  SendMessageA(memo, WM_SETREDRAW, FALSE, 0);
  std::exception_ptr failure;
  try {
    if (model_.ReportState() == TCrashDialogModel::TReportState::Building)
      failure = model_.BuildReport([this](std::vector<std::string>& lines) {
        TWin32ExceptionTracking& facility = TWin32ExceptionTracking::Instance();
        facility.RefreshCodeRanges();
        TReportTracking tracking(facility, reportThreadId_, raiseStack_);
        CreateReport({MainThreadId(), reportThreadId_, FocusChain(focusedControl_)}, tracking, lines);
      });
    ShowDetailsText();
    if (!failure) {
      SendMessageA(memo, EM_SETSEL, 0, 0);
      SendMessageA(memo, EM_SCROLLCARET, 0, 0);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  SendMessageA(memo, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(memo, nullptr, TRUE);
  ShowButtonStates();
  SetFocus(Control(kOkBtnId));
  SetCursor(cursor);
  if (failure) ExceptionHandler(failure);
}

void TWin32CrashDialog::ShowDetailsText() {
  SetWindowTextA(Control(kDetailsMemoId), model_.DetailsText().c_str());
}

void TWin32CrashDialog::ShowButtonStates() {
  EnableWindow(Control(kSendBtnId), model_.SendEnabled());
  EnableWindow(Control(kSaveBtnId), model_.SaveEnabled());
  EnableWindow(Control(kDetailsBtnId), model_.DetailsButtonEnabled());
}

int TWin32CrashDialog::ClientHeight() const {
  RECT client{};
  GetClientRect(window_, &client);
  return client.bottom;
}

void TWin32CrashDialog::SetOuterHeight(int height) {
  RECT outer{};
  GetWindowRect(window_, &outer);
  SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWin32CrashDialog::SetClientHeight(int height) {
  RECT outer{};
  GetWindowRect(window_, &outer);
  SetOuterHeight(height + (outer.bottom - outer.top) - ClientHeight());
}

// Expanded: the user's last expanded height, resizable; compact: the area above the bevel, fixed.
void TWin32CrashDialog::ShowDetailsArea() {
  const bool shown = model_.DetailsShown();
  limitsActive_ = false;
  if (shown) {
    minHeight_ = compactHeight_ + 100;
    maxHeight_ = GetSystemMetrics(SM_CYSCREEN);
    SetClientHeight(expandedHeight_);
    RECT memo{};
    GetWindowRect(Control(kDetailsMemoId), &memo);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&memo), 2);
    SetWindowPos(Control(kDetailsMemoId), nullptr, 0, 0, memo.right - memo.left, expandedHeight_ - memo.top - 3,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    expandedHeight_ = ClientHeight();
    if (compactHeight_ == 0) {
      SetClientHeight(kBevelTop);
      RECT outer{};
      GetWindowRect(window_, &outer);
      compactHeight_ = outer.bottom - outer.top;
    } else {
      SetOuterHeight(compactHeight_);
    }
    minHeight_ = maxHeight_ = compactHeight_;
  }
  limitsActive_ = true;
  SetWindowTextA(Control(kDetailsBtnId), model_.DetailsButtonCaption().c_str());
  EnableWindow(Control(kDetailsMemoId), shown);
}

void TWin32CrashDialog::FormResize() {
  RECT client{};
  GetClientRect(window_, &client);
  const int width = client.right;
  const auto place = [this](int id, int x, int y, int w, int h) {
    SetWindowPos(Control(id), nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(kTextMemoId, 56, 8, width - 56 - kTextMemoRightMargin, 105);
  for (const auto& [id, top] : {std::pair{kOkBtnId, 4}, {kSendBtnId, 32}, {kSaveBtnId, 60}, {kDetailsBtnId, 88}})
    place(id, width - kButtonsFromRight, top, 75, 25);
  place(kBevelDetailsId, 3, kBevelTop, width - 3 - 7, 9);
  if (model_.DetailsShown())
    place(kDetailsMemoId, 4, kDetailsMemoTop, width - 4 - 7, client.bottom - kDetailsMemoTop - 3);
  UpdateTextMemoScrollbars();
  InvalidateRect(window_, nullptr, TRUE);
}

void TWin32CrashDialog::UpdateTextMemoScrollbars() {
  HWND memo = Control(kTextMemoId);
  HDC dc = GetDC(memo);
  HGDIOBJ old = SelectObject(dc, font_.get());
  SIZE size{};
  GetTextExtentPoint32A(dc, "Wg", 2, &size);
  SelectObject(dc, old);
  ReleaseDC(memo, dc);
  RECT client{};
  GetClientRect(memo, &client);
  const auto lines = SendMessageA(memo, EM_GETLINECOUNT, 0, 0);
  ShowScrollBar(memo, SB_VERT, lines * size.cy > client.bottom);
}

void TWin32CrashDialog::FormPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  RECT memo{};
  GetWindowRect(Control(kTextMemoId), &memo);
  MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&memo), 2);
  DrawIcon(dc, memo.left - GetSystemMetrics(SM_CXICON) - 15, memo.top, LoadIconA(nullptr, MAKEINTRESOURCEA(32513)));
  EndPaint(window_, &paint);
}

void TWin32CrashDialog::CopyReport() {
  TWin32Clipboard clipboard(window_);
  model_.Copy(clipboard);
}

void TWin32CrashDialog::SendReport() {
  TSocketByteChannel channel;
  if (model_.Send(channel, ExceptionHandler)) EndDialog(window_, kSendBtnId);
}

void TWin32CrashDialog::SaveReport() {
  TWin32SaveFileChooser chooser(window_);
  TWin32FileAppender files;
  model_.Save(
      chooser, files, [] { return TWin32ExceptionTracking::Instance().DateTimeText(std::chrono::system_clock::now()); },
      ExceptionHandler);
}

}  // namespace kelto::win32
