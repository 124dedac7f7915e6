#include "platform/win32/profile/Win32SystemInfo.h"

// Winsock 2 before windows.h, which would pull in the old Winsock otherwise.
#include <winsock2.h>

#include <windows.h>

#include <cstddef>
#include <cstring>

#include "platform/win32/Win32RtlVersion.h"
#include "ports/Socket.h"

namespace kelto::win32 {
namespace {

static_assert(sizeof(MEMORYSTATUSEX) == 64 && sizeof(TMemoryStatusEx) == sizeof(MEMORYSTATUSEX));
static_assert(offsetof(MEMORYSTATUSEX, ullTotalPhys) == offsetof(TMemoryStatusEx, ullTotalPhys));
static_assert(sizeof(OSVERSIONINFOEXA) == 156 && sizeof(TOsVersionInfoEx) == sizeof(OSVERSIONINFOEXA));
static_assert(offsetof(OSVERSIONINFOEXA, wProductType) == offsetof(TOsVersionInfoEx, wProductType));
static_assert(sizeof(OSVERSIONINFOEXW) == 284 && sizeof(TRtlOsVersionInfoEx) == sizeof(OSVERSIONINFOEXW));
static_assert(offsetof(OSVERSIONINFOEXW, wSuiteMask) == offsetof(TRtlOsVersionInfoEx, wSuiteMask));
static_assert(offsetof(OSVERSIONINFOEXW, wProductType) == offsetof(TRtlOsVersionInfoEx, wProductType));

using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);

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

bool TWin32SystemInfo::RtlGetVersion(TRtlOsVersionInfoEx& Info) {
  OSVERSIONINFOEXW info;
  std::memcpy(&info, &Info, sizeof info);
  const bool ok = QueryRtlVersion(info);
  std::memcpy(&Info, &info, sizeof info);
  return ok;
}

bool TWin32SystemInfo::IsWow64Process2(std::uint16_t& ProcessMachine, std::uint16_t& NativeMachine) {
  const HMODULE kernel32 = GetModuleHandleA("kernel32");
  const FARPROC proc = kernel32 ? GetProcAddress(kernel32, "IsWow64Process2") : nullptr;
  if (proc == nullptr) return false;
  USHORT process = 0, native = 0;
  if (!reinterpret_cast<IsWow64Process2Function>(reinterpret_cast<void (*)()>(proc))(GetCurrentProcess(), &process,
                                                                                     &native))
    return false;
  ProcessMachine = process;
  NativeMachine = native;
  return true;
}

std::uint16_t TWin32SystemInfo::GetNativeProcessorArchitecture() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

}  // namespace kelto::win32
