#pragma once

#include <string>
#include <string_view>

namespace kelto {

// The tools the agent carries in its own executable as resources of type "TOOLS".
class IToolResources {
 public:
  virtual ~IToolResources() = default;
  // The whole resource; raises EKeltoException when the executable does not carry it.
  virtual std::string_view Tool(const std::string& name) = 0;
};

// "DEVCON64" on 64-bit Windows (a 64-bit agent, or the 32-bit agent under WOW64), "DEVCON32" otherwise.
std::string DevconResourceName(bool agentIs64Bit, bool isWow64);

// Writes 7z.exe, 7z.dll and devcon.exe, in that order, into ToolsFolder (ending in a delimiter); each file is
// created or emptied and receives the whole resource.
void WriteCarriedTools(IToolResources& resources, const std::string& ToolsFolder, const std::string& devconResource);

}  // namespace kelto
