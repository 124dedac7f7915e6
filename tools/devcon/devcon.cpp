// devcon update <inf> <hardware id>: installs the INF for the present devices with that hardware or compatible id.
// Exit code 0: installed; 1: installed, a restart is needed; 2: failure. One line on standard output says which, in
// UTF-8. The arguments are read as UTF-16, so an INF path holds any character a file name may hold.
// For the agent, which starts it hidden and cannot read its output, the same result goes into "devcon.result" beside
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
  if (argc != 4 || lstrcmpiW(argv[1], L"update") != 0) {
    const TResult usage = Fail("usage: devcon update <inf file> <hardware id>");
    std::printf("%s\n", usage.Reason.c_str());
    WriteResult(usage);
    return usage.ExitCode;
  }
  const TResult result = Update(FullPath(argv[2]), Ansi(argv[3]));
  std::printf(result.ExitCode == kFailed ? "devcon failed: %s\n" : "%s\n", result.Reason.c_str());
  WriteResult(result);
  return result.ExitCode;
}
