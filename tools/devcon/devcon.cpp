// devcon update <inf> <hardware id>: installs the INF for the present devices with that hardware or compatible id.
// Exit code 0: installed; 1: installed, a restart is needed; 2: failure. One line on standard output says which.

#include <windows.h>

#include <newdev.h>
#include <setupapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DriverMatch.h"
#include "platform/win32/Win32Handle.h"

namespace {

using kelto::TUniqueInf;
using kelto::TUniqueLocalMemory;

constexpr int kInstalled = 0;
constexpr int kRestartNeeded = 1;
constexpr int kFailed = 2;

int Fail(const std::string& reason) {
  std::printf("devcon failed: %s\n", reason.c_str());
  return kFailed;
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

std::string FullPath(const char* path) {
  char full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameA(path, sizeof full, full, nullptr);
  return length > 0 && length < sizeof full ? std::string(full, length) : std::string(path);
}

int Update(const std::string& infPath, const std::string& hardwareId) {
  const DWORD attributes = GetFileAttributesA(infPath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Fail("no INF file at " + infPath);

  UINT errorLine = 0;
  TUniqueInf inf(SetupOpenInfFileA(infPath.c_str(), nullptr, INF_STYLE_WIN4, &errorLine));
  if (!inf) {
    const DWORD error = GetLastError();
    return Fail(infPath + " is not a valid INF file" +
                (errorLine ? " (line " + std::to_string(errorLine) + ")" : std::string()) + ": " +
                SystemMessage(error));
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
    if (!UpdateDriverForPlugAndPlayDevicesA(nullptr, id.c_str(), infPath.c_str(), INSTALLFLAG_FORCE, &restart))
      return Fail(SystemMessage(GetLastError()));
    restartNeeded = restartNeeded || restart;
  }
  if (restartNeeded) {
    std::printf("Drivers installed for %s; a restart is needed to finish.\n", hardwareId.c_str());
    return kRestartNeeded;
  }
  std::printf("Drivers installed for %s.\n", hardwareId.c_str());
  return kInstalled;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || lstrcmpiA(argv[1], "update") != 0) {
    std::printf("usage: devcon update <inf file> <hardware id>\n");
    return kFailed;
  }
  return Update(FullPath(argv[2]), argv[3]);
}
