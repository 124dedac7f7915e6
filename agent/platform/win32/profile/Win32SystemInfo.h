#pragma once

#include "ports/SystemInfo.h"

namespace kelto::win32 {

// The host facts from Winsock, kernel32 and the version API.
class TWin32SystemInfo : public ISystemInfo {
 public:
  int GetHostName(char* Name, int NameLength) override;
  bool GlobalMemoryStatusEx(TMemoryStatusEx& Status) override;
  std::uint16_t GetSystemDefaultLangID() override;
  std::uint16_t GetUserDefaultLangID() override;
  bool GetVersionExA(TOsVersionInfoEx& Info) override;
  TWow64Answer QueryWow64() override;
};

}  // namespace kelto::win32
