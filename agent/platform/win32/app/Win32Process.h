#pragma once

#include "ports/Process.h"

namespace kelto::win32 {

// The single-instance guard: creates the named event "Keltoagent"; true when another instance already holds it.
bool AlreadyRunning();
// Closes the guard's event if it is still held.
void ReleaseInstanceGuard();

// The running process: its file, command line, temporary folder, GUIDs and the files beside it.
class TWin32Process : public IProcess {
 public:
  std::string ExeName() const override;
  std::string ParamStr(int index) const override;
  std::string TempPath() const override;
  std::string CreateGuidText() override;
  bool FileExists(const std::string& path) const override;
  bool DeleteFile(const std::string& path) override;
  bool RenameFile(const std::string& from, const std::string& to) override;
  void Sleep(unsigned milliseconds) override;
  void ReleaseInstanceGuard() override;
};

}  // namespace kelto::win32
