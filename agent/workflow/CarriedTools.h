#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ports/HeldFile.h"
#include "ports/ToolResources.h"

namespace kelto {

// "DEVCON64" on 64-bit Windows (a 64-bit agent, or the 32-bit agent under WOW64), "DEVCON32" otherwise.
std::string DevconResourceName(bool agentIs64Bit, bool isWow64);

enum class TCarriedTool {
  SevenZip,  // 7z.exe, which loads 7z.dll from its folder
  Devcon,
};

// The tools the agent carries: written into the tools folder for each run, and each checked against the carried
// bytes right before it runs, through handles that keep it unchanged while it runs.
class TCarriedTools {
 public:
  // devconResource: DevconResourceName() for the agent's build and system.
  TCarriedTools(IToolResources& resources, IFileHolder& files, std::string devconResource)
      : resources_(resources), files_(files), devconResource_(std::move(devconResource)) {}

  // Writes 7z.exe, 7z.dll and devcon.exe, in that order, into ToolsFolder (ending in a delimiter); each file is
  // created or emptied and receives the whole resource.
  void Write(const std::string& ToolsFolder);
  // Holds every file of the tool and checks it against the carried bytes; raises EKeltoException, and the tool is not
  // run, when a file is missing or differs. Nobody can change the files while the result lives.
  std::vector<std::unique_ptr<THeldFile>> HoldChecked(const std::string& ToolsFolder, TCarriedTool Tool);

 private:
  struct TToolFile {
    std::string Resource;
    const char* FileName;
  };
  std::vector<TToolFile> Files(TCarriedTool Tool) const;

  IToolResources& resources_;
  IFileHolder& files_;
  std::string devconResource_;
};

}  // namespace kelto
