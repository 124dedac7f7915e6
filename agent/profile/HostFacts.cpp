#include "profile/HostFacts.h"

#include <cstring>
#include <stdexcept>

#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

struct TShortName {
  std::uint32_t Key;  // major << 16 | minor
  const char* Workstation;
  const char* Server;
  const char* WorkstationSuffix;  // null: IsWow64 is not asked
  const char* ServerSuffix;
};

constexpr TShortName kShortNames[] = {
    {0x50000, "2000", "2000", nullptr, nullptr}, {0x50001, "XP", "XP", "64", "64"},
    {0x50002, "XP", "W2k3", "64", "x64"},        {0x60000, "Vista", "W2k8", "64", "x64"},
    {0x60001, "W7", "W2k8R2", "x64", "x64"},     {0x60002, "W8", "W2012", "x64", "x64"},
};

}  // namespace

void AddHostName(XmlElement& Struct, ISystemInfo& System) {
  constexpr int kLength = 255;
  char buffer[kLength] = {};
  std::string name;
  if (System.GetHostName(buffer, kLength) == 0) name.assign(buffer, strnlen(buffer, kLength));
  AddMember(Struct, "hostName", name, false);
}

void AddMemorySize(XmlElement& Struct, ISystemInfo& System) {
  TMemoryStatusEx status{};
  status.dwLength = sizeof status;
  System.GlobalMemoryStatusEx(status);
  AddIntegerMember(Struct, "memorySize", static_cast<std::int64_t>(status.ullTotalPhys >> 20));
}

void AddLocale(XmlElement& Struct, ISystemInfo& System) {
  AddIntegerMember(Struct, "systemLCID", System.GetSystemDefaultLangID());
  AddIntegerMember(Struct, "userLCID", System.GetUserDefaultLangID());
}

void AddOSVersion(XmlElement& Struct, ISystemInfo& System) {
  AddMember(Struct, "osVersion", GetSystemShortName(System), false);  // never empty: always a string
}

std::string GetSystemShortName(ISystemInfo& System) {
  TOsVersionInfoEx info{};
  info.dwOSVersionInfoSize = sizeof info;
  System.GetVersionExA(info);
  const std::uint32_t key = (info.dwMajorVersion << 16) | (info.dwMinorVersion & 0xFFFF);
  for (const TShortName& row : kShortNames) {
    if (row.Key != key) continue;
    const bool workstation = info.wProductType == kVerNtWorkstation;
    std::string name = workstation ? row.Workstation : row.Server;
    const char* suffix = workstation ? row.WorkstationSuffix : row.ServerSuffix;
    if (suffix != nullptr && IsWow64(System)) name += suffix;
    return name;
  }
  return "Unknown";
}

bool IsWow64(ISystemInfo& System) {
  switch (System.QueryWow64()) {
    case TWow64Answer::NoEntryPoint:
    case TWow64Answer::NotWow64:
      return false;
    case TWow64Answer::Wow64:
      return true;
    case TWow64Answer::Failed:
      break;
  }
  throw std::runtime_error("IsWow64: bad process handle");
}

}  // namespace kelto
