#pragma once

#include "ports/SystemInfo.h"

namespace kelto::win32 {

// The host facts from Winsock, kernel32, ntdll and the version API.
class TWin32SystemInfo : public ISystemInfo {
 public:
  int GetHostName(char* Name, int NameLength) override;
  bool GlobalMemoryStatusEx(TMemoryStatusEx& Status) override;
  std::uint16_t GetSystemDefaultLangID() override;
  std::uint16_t GetUserDefaultLangID() override;
  bool GetVersionExA(TOsVersionInfoEx& Info) override;
  TWow64Answer QueryWow64() override;
  bool RtlGetVersion(TRtlOsVersionInfoEx& Info) override;
  bool IsWow64Process2(std::uint16_t& ProcessMachine, std::uint16_t& NativeMachine) override;
  std::uint16_t GetNativeProcessorArchitecture() override;
};

}  // namespace kelto::win32
