#include "workflow/CarriedTools.h"

#include "ports/KeltoException.h"
#include "ports/Streams.h"

namespace kelto {

std::string DevconResourceName(bool agentIs64Bit, bool isWow64) {
  return agentIs64Bit || isWow64 ? "DEVCON64" : "DEVCON32";
}

std::vector<TCarriedTools::TToolFile> TCarriedTools::Files(TCarriedTool Tool) const {
  if (Tool == TCarriedTool::SevenZip) return {{"7Z_EXE", "7z.exe"}, {"7Z_DLL", "7z.dll"}};
  return {{devconResource_, "devcon.exe"}};
}

void TCarriedTools::Write(const std::string& ToolsFolder) {
  for (const TCarriedTool tool : {TCarriedTool::SevenZip, TCarriedTool::Devcon})
    for (const TToolFile& file : Files(tool)) {
      const std::string_view bytes = resources_.Tool(file.Resource);
      TFileStream stream(ToolsFolder + file.FileName, TFileStream::Mode::Create);
      stream.Write(bytes.data(), bytes.size());
    }
}

std::vector<std::unique_ptr<THeldFile>> TCarriedTools::HoldChecked(const std::string& ToolsFolder, TCarriedTool Tool) {
  std::vector<std::unique_ptr<THeldFile>> held;
  for (const TToolFile& file : Files(Tool)) {
    std::unique_ptr<THeldFile> tool = files_.HoldAndHash(ToolsFolder + file.FileName);
    if (!tool || tool->Sha256 != resources_.Sha256(file.Resource))
      throw EKeltoException("The tool \"" + ToolsFolder + file.FileName +
                            "\" is not the one the agent carries; it was changed after it was written and is not run.");
    held.push_back(std::move(tool));
  }
  return held;
}

}  // namespace kelto
