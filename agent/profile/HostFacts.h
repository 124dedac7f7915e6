#pragma once

#include <string>

#include "ports/SystemInfo.h"
#include "protocol/XmlDocument.h"

namespace kelto {

// Appends "hostName": the Winsock host name in UTF-8, nil when there is none.
void AddHostName(XmlElement& Struct, ISystemInfo& System);
// Appends "memorySize": total physical memory in whole mebibytes.
void AddMemorySize(XmlElement& Struct, ISystemInfo& System);
// Appends "systemLCID", then "userLCID".
void AddLocale(XmlElement& Struct, ISystemInfo& System);
// Appends "osVersion": GetSystemShortName().
void AddOSVersion(XmlElement& Struct, ISystemInfo& System);
// The short name of the running Windows ("XP", "W7x64", "Unknown", ...).
std::string GetSystemShortName(ISystemInfo& System);
// Appends "osInfo", a struct of the true version (RtlGetVersion, which the manifest does not lower): the i4 members
// "majorVersion", "minorVersion", "buildNumber", "productType", "suiteMask", then the string "architecture" of
// GetNativeArchitecture(). Nil when the version cannot be read.
void AddOSInfo(XmlElement& Struct, ISystemInfo& System);
// The machine's own architecture as INF decorations name it: "x86", "amd64", "arm64", "arm", "ia64", or
// "unknown 0x" and the value in eight hexadecimal digits. IsWow64Process2 where Windows has it, else
// GetNativeSystemInfo.
std::string GetNativeArchitecture(ISystemInfo& System);
// True when the agent runs on 64-bit Windows; raises std::runtime_error "IsWow64: bad process handle" when the system
// cannot answer.
bool IsWow64(ISystemInfo& System);

}  // namespace kelto
