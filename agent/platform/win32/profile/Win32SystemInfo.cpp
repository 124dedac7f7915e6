#include "platform/win32/profile/Win32SystemInfo.h"

// Winsock 2 before windows.h, which would pull in the old Winsock otherwise.
#include <winsock2.h>

#include <windows.h>

#include <cstddef>
#include <cstring>

#include "ports/Socket.h"

namespace kelto::win32 {
namespace {

static_assert(sizeof(MEMORYSTATUSEX) == 64 && sizeof(TMemoryStatusEx) == sizeof(MEMORYSTATUSEX));
static_assert(offsetof(MEMORYSTATUSEX, ullTotalPhys) == offsetof(TMemoryStatusEx, ullTotalPhys));
static_assert(sizeof(OSVERSIONINFOEXA) == 156 && sizeof(TOsVersionInfoEx) == sizeof(OSVERSIONINFOEXA));
static_assert(offsetof(OSVERSIONINFOEXA, wProductType) == offsetof(TOsVersionInfoEx, wProductType));

using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);

}  // namespace

int TWin32SystemInfo::GetHostName(char* Name, int NameLength) {
  EnsureSocketsStarted();
  return gethostname(Name, NameLength);
}

bool TWin32SystemInfo::GlobalMemoryStatusEx(TMemoryStatusEx& Status) {
  MEMORYSTATUSEX status;
  std::memcpy(&status, &Status, sizeof status);
  const bool ok = ::GlobalMemoryStatusEx(&status);
  std::memcpy(&Status, &status, sizeof status);
  return ok;
}

std::uint16_t TWin32SystemInfo::GetSystemDefaultLangID() {
  return ::GetSystemDefaultLangID();
}

std::uint16_t TWin32SystemInfo::GetUserDefaultLangID() {
  return ::GetUserDefaultLangID();
}

bool TWin32SystemInfo::GetVersionExA(TOsVersionInfoEx& Info) {
  OSVERSIONINFOEXA info;
  std::memcpy(&info, &Info, sizeof info);
  const bool ok = ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info));
  std::memcpy(&Info, &info, sizeof info);
  return ok;
}

TWow64Answer TWin32SystemInfo::QueryWow64() {
#ifdef _WIN64
  // A 64-bit process runs on 64-bit Windows by definition: answer what the 32-bit agent learns there, so both builds
  // report the same short names and pick the same device console.
  return TWow64Answer::Wow64;
#else
  const HMODULE kernel32 = GetModuleHandleA("kernel32");
  const FARPROC proc = kernel32 ? GetProcAddress(kernel32, "IsWow64Process") : nullptr;
  if (proc == nullptr) return TWow64Answer::NoEntryPoint;
  const auto isWow64Process = reinterpret_cast<IsWow64ProcessFunction>(reinterpret_cast<void (*)()>(proc));
  BOOL wow64 = FALSE;
  if (!isWow64Process(GetCurrentProcess(), &wow64)) return TWow64Answer::Failed;
  return wow64 ? TWow64Answer::Wow64 : TWow64Answer::NotWow64;
#endif
}

}  // namespace kelto::win32
