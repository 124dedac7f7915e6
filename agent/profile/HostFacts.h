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
// True when the agent runs on 64-bit Windows; raises std::runtime_error "IsWow64: bad process handle" when the system
// cannot answer.
bool IsWow64(ISystemInfo& System);

}  // namespace kelto
