#pragma once

// The office machine fixture imported into Wine's registry, once per test process.

#include <windows.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "fakes/MachineFixture.h"

namespace kelto::test {

inline void ImportIntoWineRegistry(const TMachineFixture& machine) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "kelto-office-pc.reg";
  std::ofstream(path, std::ios::binary) << RegFileBytes(machine);
  std::string command = "regedit.exe /S \"" + path + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    throw std::runtime_error("regedit cannot be started");
  const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  DeleteFileA(path.c_str());
  if (waited != WAIT_OBJECT_0) throw std::runtime_error("regedit did not finish");
}

}  // namespace kelto::test
