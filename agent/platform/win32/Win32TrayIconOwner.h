#pragma once

#include "platform/win32/Win32Tray.h"
#include "workflow/UpdatePorts.h"

namespace kelto::win32 {

// Takes the agent's tray icon out of the notification area before a self-update starts the new instance.
class TWin32TrayIconOwner final : public ITrayIconOwner {
 public:
  explicit TWin32TrayIconOwner(TWin32Tray& tray) : tray_(tray) {}
  void RemoveTrayIcon() override { tray_.Remove(); }

 private:
  TWin32Tray& tray_;
};

}  // namespace kelto::win32
