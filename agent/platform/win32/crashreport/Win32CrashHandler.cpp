#include "platform/win32/crashreport/Win32CrashHandler.h"

#include <windows.h>

#include <memory>

#include "crashreport/CrashReportPost.h"
#include "crashreport/ReportText.h"
#include "ports/SilentAbort.h"
#include "crashreport/ExceptionText.h"
#include "platform/win32/crashreport/Win32CrashDialog.h"
#include "platform/win32/crashreport/Win32ExceptionTracking.h"
#include "platform/win32/crashreport/Win32FaultHandler.h"

namespace kelto {

namespace {

using win32::TWin32ExceptionTracking;

constexpr UINT WM_THREADEXCEPTION = WM_APP + 1;
constexpr const char* kReporterWindowClass = "KeltoCrashReporter";

// An exception another thread hands over, with its stack as it was at the raise.
struct TThreadException {
  std::exception_ptr Error;
  TThreadInfo Thread;
  std::optional<win32::TRawStack> Stack;
};

struct THandlerState {
  bool installed = false;
  bool reportShowing = false;
  std::string title;
  std::string address = DefaultCrashReportAddress();
  TStandardErrorBox errorBox;
  HWND reporterWindow = nullptr;
  std::terminate_handler previousTerminate = nullptr;
};

THandlerState& State() {
  static THandlerState state;
  return state;
}

std::string Title() {
  if (!State().title.empty()) return State().title;
  char path[MAX_PATH * 2] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string name = path;
  name.erase(0, name.find_last_of("\\/") + 1);
  return name.substr(0, name.find_last_of('.'));
}

void ShowStandardError(std::exception_ptr error) {
  const std::string text = MessageWithPeriod(DescribeException(error).Shown());
  if (State().errorBox)
    State().errorBox(text, Title());
  else
    MessageBoxA(GetActiveWindow(), text.c_str(), Title().c_str(), MB_OK | MB_ICONERROR);
}

bool IsSilentAbort(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return true;
  } catch (...) {
    return false;
  }
}

void ShowExceptionWith(std::exception_ptr error, const TThreadInfo* thread, std::optional<win32::TRawStack> stack,
                       std::uintptr_t raiseAddress) {
  win32::TWin32CrashDialog dialog(error, thread, std::move(stack), raiseAddress, Title(), State().address);
  dialog.ShowModal();
}

// The one rule of both handlers: one dialog at a time, the standard box while it is open, aborts silent.
template <class TShow>
void HandleOnce(std::exception_ptr error, TShow show) {
  if (!error) return;
  if (State().reportShowing) return ShowStandardError(error);
  State().reportShowing = true;
  try {
    if (!IsSilentAbort(error)) show();
  } catch (...) {
    ShowStandardError(error);  // the dialog itself failed; the error is still told
  }
  State().reportShowing = false;
}

void HandleThreadException(const TThreadException& reported) {
  HandleOnce(reported.Error, [&] { ShowExceptionWith(reported.Error, &reported.Thread, reported.Stack, 0); });
}

LRESULT CALLBACK ReporterWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_THREADEXCEPTION) {
    std::unique_ptr<TThreadException> reported(reinterpret_cast<TThreadException*>(lParam));
    HandleThreadException(*reported);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// An exception that escapes every handler still gets its report before the process ends.
void OnTerminate() {
  if (std::exception_ptr error = std::current_exception();
      error && GetCurrentThreadId() == TWin32ExceptionTracking::Instance().MainThreadId())
    ExceptionHandler(error);
  if (State().previousTerminate) State().previousTerminate();
  std::abort();
}

}  // namespace

void InitializeHandler() {
  THandlerState& state = State();
  if (state.installed) return;
  TWin32ExceptionTracking::Instance().Start();
  win32::StartFaultHandler({&Title, [] { return State().address; }});
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = ReporterWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kReporterWindowClass;
  RegisterClassA(&windowClass);
  state.reporterWindow = CreateWindowExA(0, kReporterWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         GetModuleHandleA(nullptr), nullptr);
  state.previousTerminate = std::set_terminate(OnTerminate);
  state.installed = true;
}

void UnInitializeHandler() {
  THandlerState& state = State();
  if (!state.installed) return;
  std::set_terminate(state.previousTerminate);
  if (state.reporterWindow) DestroyWindow(state.reporterWindow);
  state.reporterWindow = nullptr;
  UnregisterClassA(kReporterWindowClass, GetModuleHandleA(nullptr));
  win32::StopFaultHandler();
  TWin32ExceptionTracking::Instance().Stop();
  state.installed = false;
}

void ExceptionHandler(std::exception_ptr error) {
  HandleOnce(error, [&] { ShowException(error, nullptr); });
}

void ExceptionThreadHandler(std::exception_ptr error, const TThreadInfo& thread) {
  HandleOnce(error, [&] { ShowException(error, &thread); });
}

void ShowException(std::exception_ptr error, const TThreadInfo* thread) {
  TWin32ExceptionTracking& facility = TWin32ExceptionTracking::Instance();
  const DWORD threadId = thread ? thread->Id : GetCurrentThreadId();
  ShowExceptionWith(error, thread, facility.LastRaiseStack(threadId), thread ? 0 : facility.LastRaiseAddress(threadId));
}

void ReportThreadException(std::exception_ptr error) {
  if (!error || State().reporterWindow == nullptr) return;
  TWin32ExceptionTracking& facility = TWin32ExceptionTracking::Instance();
  const DWORD id = GetCurrentThreadId();
  auto reported = std::make_unique<TThreadException>(TThreadException{
      error, facility.Threads().Find(id).value_or(TThreadInfo{id, 0, "", ""}), facility.LastRaiseStack(id)});
  if (PostMessageA(State().reporterWindow, WM_THREADEXCEPTION, 0, reinterpret_cast<LPARAM>(reported.get())))
    reported.release();
}

void ShowEarlierCrash() {
  const std::optional<std::string> report = win32::TakeEarlierCrashReport();
  if (!report) return;
  State().reportShowing = true;
  try {
    win32::TWin32CrashDialog dialog(TEarlierCrash{*report, Title(), State().address});
    dialog.ShowModal();
  } catch (...) {
    // The report stays in the crash log; the agent starts as usual.
  }
  State().reportShowing = false;
}

bool ReportShowing() {
  return State().reportShowing;
}

void SetApplicationTitle(const std::string& title) {
  State().title = title;
}

void SetCrashReportAddress(const std::string& url) {
  State().address = url;
}

void DescribeCurrentThread(const std::string& className, const std::string& name) {
  TWin32ExceptionTracking::Instance().Threads().Describe(GetCurrentThreadId(), className, name);
}

void SetStandardErrorBox(TStandardErrorBox box) {
  State().errorBox = std::move(box);
}

}  // namespace kelto
