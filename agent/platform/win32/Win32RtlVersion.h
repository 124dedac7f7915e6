#pragma once

#include <windows.h>

namespace kelto::win32 {

// ntdll's RtlGetVersion, looked up by name: the version the kernel knows, which the application manifest's
// compatibility section does not lower as it lowers GetVersionEx's. False when ntdll lacks it or it fails.
inline bool QueryRtlVersion(OSVERSIONINFOEXW& Version) {
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const FARPROC proc = ntdll ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
  return proc != nullptr && reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void (*)()>(proc))(&Version) == 0;
}

}  // namespace kelto::win32
