// devcon update <inf> <hardware id>: installs the INF for the present devices with that hardware or compatible id.
// devcon rollback <hardware id> [<previous INF>]: rolls those devices back to the driver they used before, with
// Windows' own rollback where it has one, else by installing the previous INF (a file name in the system's INF
// folder, as a device's InfPath names it) again.
// Exit code 0: installed (rolled back); 1: the same, a restart is needed; 2: failure. One line on standard output says
// which, in UTF-8. The arguments are read as UTF-16, so an INF path holds any character a file name may hold. For the
// agent, which starts it hidden and cannot read its output, the same result goes into "devcon.result" beside
// devcon.exe, one UTF-8 line: "installed", "restart" or "failed", a tab, the Windows error in decimal (0 when the
// failure is none of Windows'), a tab, the reason.

#include <windows.h>

#include <newdev.h>
#include <setupapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DriverMatch.h"
#include "platform/win32/Win32Handle.h"

namespace {

using kelto::TUniqueHandle;
using kelto::TUniqueInf;
using kelto::TUniqueLocalMemory;

constexpr int kInstalled = 0;
constexpr int kRestartNeeded = 1;
constexpr int kFailed = 2;

struct TResult {
  int ExitCode;
  DWORD Error;
  std::string Reason;
};

TResult Fail(const std::string& reason, DWORD error = 0) {
  return {kFailed, error, reason};
}

std::string SystemMessage(DWORD error) {
  TUniqueLocalMemory text;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 error, 0, reinterpret_cast<char*>(text.put()), 0, nullptr);
  std::string message = text ? static_cast<const char*>(text.get()) : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message + " (error " + std::to_string(error) + ")";
}

TResult FailWith(DWORD error, const std::string& before = {}) {
  return Fail(before + SystemMessage(error), error);
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), length, nullptr, nullptr);
  return result;
}

// Device ids are read through the ANSI SetupAPI calls; an id is ASCII in practice, and the code page keeps the
// rest comparable.
std::string Ansi(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), size, result.data(), length, nullptr, nullptr);
  return result;
}

std::wstring FromAnsi(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring result(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, result.data(), length);
  return result;
}

std::wstring FullPath(const wchar_t* path) {
  const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path, needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

TResult Update(const std::wstring& infFile, const std::string& hardwareId) {
  const std::string infPath = Utf8(infFile);
  const DWORD attributes = GetFileAttributesW(infFile.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Fail("no INF file at " + infPath);

  UINT errorLine = 0;
  TUniqueInf inf(SetupOpenInfFileW(infFile.c_str(), nullptr, INF_STYLE_WIN4, &errorLine));
  if (!inf) {
    return FailWith(GetLastError(), infPath + " is not a valid INF file" +
                                        (errorLine ? " (line " + std::to_string(errorLine) + ")" : std::string()) +
                                        ": ");
  }
  const std::vector<TPresentDevice> devices = FindPresentDevices(hardwareId);
  bool listed = false;
  for (const TPresentDevice& device : devices) listed = listed || InfHasDriverFor(inf.get(), device.Ids);
  inf.reset();
  if (devices.empty()) return Fail("no present device has the id " + hardwareId);
  if (!listed) return Fail(infPath + " has no driver for the devices with the id " + hardwareId);

  // Each device by its own first hardware id: Windows matches the given id also among compatible ids and in any
  // letter case, while some installers (Wine's) look only for the exact hardware id.
  std::vector<std::string> installIds;
  for (const TPresentDevice& device : devices) {
    const std::string& own = device.HardwareIds.empty() ? hardwareId : device.HardwareIds.front();
    bool seen = false;
    for (const std::string& id : installIds) seen = seen || SameId(id, own);
    if (!seen) installIds.push_back(own);
  }
  bool restartNeeded = false;
  for (const std::string& id : installIds) {
    BOOL restart = FALSE;
    if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, FromAnsi(id).c_str(), infFile.c_str(), INSTALLFLAG_FORCE,
                                            &restart))
      return FailWith(GetLastError());
    restartNeeded = restartNeeded || restart;
  }
  if (restartNeeded)
    return {kRestartNeeded, 0, "Drivers installed for " + hardwareId + "; a restart is needed to finish."};
  return {kInstalled, 0, "Drivers installed for " + hardwareId + "."};
}

// A bare INF file name: the record names the INF in the system's INF folder, never a path elsewhere.
bool IsInfFileName(const std::wstring& name) {
  return name.size() > 4 && name.find_first_of(L"\\/:") == std::wstring::npos &&
         name.find(L"..") == std::wstring::npos && lstrcmpiW(name.c_str() + name.size() - 4, L".inf") == 0;
}

std::wstring SystemInfFolder() {
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(windows, length) + L"\\inf\\";
}

using TDiRollbackDriver = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, HWND, DWORD, PBOOL);

// DiRollbackDriver (newdev.dll, Vista and later), looked up since not every newdev.dll has it. Wine's exports it as
// an unimplemented stub that ends the process when called, so under Wine there is none.
TDiRollbackDriver WindowsRollback() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll && GetProcAddress(ntdll, "wine_get_version")) return nullptr;
  static const kelto::TUniqueModule newdev(LoadLibraryExW(L"newdev.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  return newdev ? reinterpret_cast<TDiRollbackDriver>(
                      reinterpret_cast<void (*)()>(GetProcAddress(newdev.get(), "DiRollbackDriver")))
                : nullptr;
}

// Windows' own rollback of one device to the driver it kept as the previous one.
bool RollBackByWindows(const TPresentDevice& device, bool& restart, DWORD& error) {
  const TDiRollbackDriver rollback = WindowsRollback();
  if (!rollback) {
    error = ERROR_PROC_NOT_FOUND;
    return false;
  }
  const kelto::TUniqueDevInfo set(SetupDiCreateDeviceInfoList(nullptr, nullptr));
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  BOOL reboot = FALSE;
  if (!set || !SetupDiOpenDeviceInfoA(set.get(), device.InstanceId.c_str(), nullptr, 0, &data) ||
      !rollback(set.get(), &data, nullptr, ROLLBACK_FLAG_NO_UI, &reboot)) {
    error = GetLastError();
    return false;
  }
  restart = restart || reboot;
  return true;
}

TResult Rollback(const std::string& hardwareId, const std::wstring& previousInf) {
  if (!previousInf.empty() && !IsInfFileName(previousInf))
    return Fail("the previous INF must be a file name in the system's INF folder: " + Utf8(previousInf));
  const std::vector<TPresentDevice> devices = FindPresentDevices(hardwareId);
  if (devices.empty()) return Fail("no present device has the id " + hardwareId);
  bool restart = false;
  for (const TPresentDevice& device : devices) {
    DWORD error = 0;
    if (RollBackByWindows(device, restart, error)) continue;
    if (previousInf.empty())
      return FailWith(error, "Windows could not roll back " + device.InstanceId + " and no previous INF is known: ");
    const std::wstring inf = SystemInfFolder() + previousInf;
    const DWORD attributes = GetFileAttributesW(inf.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return Fail("Windows could not roll back " + device.InstanceId + " and the previous INF " + Utf8(previousInf) +
                  " is not in the system's INF folder");
    const std::string& own = device.HardwareIds.empty() ? hardwareId : device.HardwareIds.front();
    BOOL reboot = FALSE;
    if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, FromAnsi(own).c_str(), inf.c_str(), INSTALLFLAG_FORCE, &reboot))
      return FailWith(GetLastError(), "the previous INF " + Utf8(previousInf) + " could not be installed again: ");
    restart = restart || reboot;
  }
  if (restart) return {kRestartNeeded, 0, "Drivers rolled back for " + hardwareId + "; a restart is needed to finish."};
  return {kInstalled, 0, "Drivers rolled back for " + hardwareId + "."};
}

std::wstring ResultFile() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"devcon.result";
}

void WriteResult(const TResult& result) {
  const std::wstring path = ResultFile();
  if (path.empty()) return;
  const char* outcome = result.ExitCode == kInstalled       ? "installed"
                        : result.ExitCode == kRestartNeeded ? "restart"
                                                            : "failed";
  std::string reason = result.Reason;
  for (char& c : reason)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  const std::string line = std::string(outcome) + "\t" + std::to_string(result.Error) + "\t" + reason + "\n";
  const TUniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (file) WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool update = argc == 4 && lstrcmpiW(argv[1], L"update") == 0;
  const bool rollback = (argc == 3 || argc == 4) && lstrcmpiW(argv[1], L"rollback") == 0;
  if (!update && !rollback) {
    const TResult usage =
        Fail("usage: devcon update <inf file> <hardware id> | devcon rollback <hardware id> [<previous INF>]");
    std::printf("%s\n", usage.Reason.c_str());
    WriteResult(usage);
    return usage.ExitCode;
  }
  const TResult result =
      update ? Update(FullPath(argv[2]), Ansi(argv[3])) : Rollback(Ansi(argv[2]), argc == 4 ? argv[3] : L"");
  std::printf(result.ExitCode == kFailed ? "devcon failed: %s\n" : "%s\n", result.Reason.c_str());
  WriteResult(result);
  return result.ExitCode;
}
