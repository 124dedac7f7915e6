#pragma once

#include "ports/ToolResources.h"

#include <string>
#include <string_view>

namespace kelto {

// "DEVCON64" on 64-bit Windows (a 64-bit agent, or the 32-bit agent under WOW64), "DEVCON32" otherwise.
std::string DevconResourceName(bool agentIs64Bit, bool isWow64);

// Writes 7z.exe, 7z.dll and devcon.exe, in that order, into ToolsFolder (ending in a delimiter); each file is
// created or emptied and receives the whole resource.
void WriteCarriedTools(IToolResources& resources, const std::string& ToolsFolder, const std::string& devconResource);

}  // namespace kelto
