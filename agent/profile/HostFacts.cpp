#include "profile/HostFacts.h"

#include <cstring>
#include <stdexcept>

#include "ports/UnknownName.h"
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

struct TArchitectureName {
  std::uint16_t Machine;       // IMAGE_FILE_MACHINE_*
  std::uint16_t Architecture;  // PROCESSOR_ARCHITECTURE_*
  const char* Name;
};

constexpr TArchitectureName kArchitectureNames[] = {
    {kImageFileMachineI386, kProcessorArchitectureIntel, "x86"},
    {kImageFileMachineAmd64, kProcessorArchitectureAmd64, "amd64"},
    {kImageFileMachineArm64, kProcessorArchitectureArm64, "arm64"},
    {kImageFileMachineArmNt, kProcessorArchitectureArm, "arm"},
    {kImageFileMachineIa64, kProcessorArchitectureIa64, "ia64"},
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

void AddOSInfo(XmlElement& Struct, ISystemInfo& System) {
  TRtlOsVersionInfoEx info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!System.RtlGetVersion(info)) {
    AddMember(Struct, "osInfo", "", false);  // nil
    return;
  }
  XmlElement& os = AddTypedMember(Struct, "osInfo", "struct");
  AddIntegerMember(os, "majorVersion", info.dwMajorVersion);
  AddIntegerMember(os, "minorVersion", info.dwMinorVersion);
  AddIntegerMember(os, "buildNumber", info.dwBuildNumber);
  AddIntegerMember(os, "productType", info.wProductType);
  AddIntegerMember(os, "suiteMask", info.wSuiteMask);
  AddMember(os, "architecture", GetNativeArchitecture(System), false);
}

std::string GetNativeArchitecture(ISystemInfo& System) {
  std::uint16_t processMachine = 0, nativeMachine = 0;
  if (System.IsWow64Process2(processMachine, nativeMachine)) {
    for (const TArchitectureName& row : kArchitectureNames)
      if (row.Machine == nativeMachine) return row.Name;
    return UnknownName(nativeMachine);
  }
  const std::uint16_t architecture = System.GetNativeProcessorArchitecture();
  for (const TArchitectureName& row : kArchitectureNames)
    if (row.Architecture == architecture) return row.Name;
  return UnknownName(architecture);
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
