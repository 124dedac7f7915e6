#pragma once

#include <windows.h>

#include <functional>

#include "ports/ProcessRunner.h"
#include "ports/Rebooter.h"

namespace kelto::win32 {

// Enables the shutdown privilege in the process token; false when any step fails.
bool EnableShutdownPrivilege();

// Restarts Windows: the shutdown privilege, then ExitWindowsEx with EWX_REBOOT | EWX_FORCEIFHUNG. Tests pass
// their own restart call instead of ExitWindowsEx.
class TWin32Rebooter final : public IRebooter {
 public:
  using TExitWindows = std::function<BOOL(UINT flags, DWORD reason)>;
  explicit TWin32Rebooter(TExitWindows exitWindows = ExitWindowsEx) : exitWindows_(std::move(exitWindows)) {}
  void Reboot() override;

 private:
  TExitWindows exitWindows_;
};

}  // namespace kelto::win32
