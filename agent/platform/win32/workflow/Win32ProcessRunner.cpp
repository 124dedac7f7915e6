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

// At most kMaxToolReportSize bytes of the report; empty when there is none.
std::string ReadReport(const std::wstring& path) {
  const TUniqueHandle report(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!report) return {};
  std::string text(kMaxToolReportSize, '\0');
  DWORD read = 0;
  if (!ReadFile(report.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr)) read = 0;
  text.resize(read);
  return text;
}

}  // namespace

TRunResult TWin32ProcessRunner::RunHidden(const std::string& File, const std::string& Parameters,
                                          const std::string& Directory, std::uint32_t TimeoutMs,
                                          const std::string& ReportFile) {
  const std::wstring report = Wide(ReportFile);
  // A report that cannot be removed could pass for this run's: then none is read.
  const bool reportUsable = !report.empty() && (DeleteFileW(report.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND);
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
  if (!ShellExecuteExW(&info) || !info.hProcess) return {};
  const TUniqueHandle process(info.hProcess);

  TRunResult result;
  if (WaitForSingleObject(process.get(), TimeoutMs) != WAIT_TIMEOUT) {
    result.Outcome = TRunOutcome::Ended;
    DWORD exitCode = 0;
    result.ExitCode = GetExitCodeProcess(process.get(), &exitCode) ? exitCode : 255;
  } else {
    TerminateProcess(process.get(), 255);
    // Termination is asynchronous; let the process go before the next step touches its files.
    WaitForSingleObject(process.get(), 5000);
    result.Outcome = TRunOutcome::Killed;
    result.ExitCode = 255;
  }
  if (reportUsable) {
    result.Report = ReadReport(report);
    DeleteFileW(report.c_str());
  }
  return result;
}

}  // namespace kelto::win32
