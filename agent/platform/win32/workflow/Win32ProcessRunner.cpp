#include "platform/win32/workflow/Win32ProcessRunner.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/win32/Win32Handle.h"
#include "platform/win32/base/Win32Utf16.h"

namespace kelto::win32 {

namespace {

// The elevated agent inherits the user's environment, which any process of the user can change: "%comspec%" is the
// system's own command interpreter, never a program the variable names.
std::wstring ProgramToStart(const std::string& File) {
  if (File != "%comspec%") return Wide(File);
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return Wide(File);
  return std::wstring(system, length) + L"\\cmd.exe";
}

}  // namespace

TRunOutcome TWin32ProcessRunner::RunHidden(const std::string& File, const std::string& Parameters,
                                           const std::string& Directory, std::uint32_t TimeoutMs) {
  const std::wstring file = ProgramToStart(File), parameters = Wide(Parameters), directory = Wide(Directory);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error dialog: a tool that cannot start must not hold the installation up behind a message box.
  info.fMask = SEE_MASK_DOENVSUBST | SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = GetDesktopWindow();
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = directory.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info) || !info.hProcess) return TRunOutcome::NotStarted;
  const TUniqueHandle process(info.hProcess);

  if (WaitForSingleObject(process.get(), TimeoutMs) != WAIT_TIMEOUT) return TRunOutcome::Ended;
  TerminateProcess(process.get(), 255);
  // Termination is asynchronous; let the process go before the next step touches its files.
  WaitForSingleObject(process.get(), 5000);
  return TRunOutcome::Killed;
}

}  // namespace kelto::win32
