#include "workflow/CarriedTools.h"

#include "ports/Streams.h"
#include "ports/ToolResources.h"

namespace kelto {

std::string DevconResourceName(bool agentIs64Bit, bool isWow64) {
  return agentIs64Bit || isWow64 ? "DEVCON64" : "DEVCON32";
}

void WriteCarriedTools(IToolResources& resources, const std::string& ToolsFolder, const std::string& devconResource) {
  const struct {
    std::string Resource;
    const char* FileName;
  } tools[] = {{"7Z_EXE", "7z.exe"}, {"7Z_DLL", "7z.dll"}, {devconResource, "devcon.exe"}};
  for (const auto& tool : tools) {
    const std::string_view bytes = resources.Tool(tool.Resource);
    TFileStream file(ToolsFolder + tool.FileName, TFileStream::Mode::Create);
    file.Write(bytes.data(), bytes.size());
  }
}

}  // namespace kelto
