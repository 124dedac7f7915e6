#pragma once

#include "platform/win32/app/Win32TrayView.h"
#include "ports/ExecutableVersion.h"
#include "ports/TrayIconOwner.h"

namespace kelto::win32 {

// Takes the agent's tray icon out of the notification area before a self-update starts the new instance.
class TWin32TrayIconOwner final : public ITrayIconOwner {
 public:
  explicit TWin32TrayIconOwner(TWin32TrayView& tray) : tray_(tray) {}
  void RemoveTrayIcon() override { tray_.Remove(); }

 private:
  TWin32TrayView& tray_;
};

}  // namespace kelto::win32
