#pragma once

#include "platform/win32/app/Win32MainWindow.h"
#include "ports/AgentWindow.h"

namespace kelto::win32 {

// Makes the agent the active application again, so that its next message box is in front of the browser.
class TWin32AgentWindow final : public IAgentWindow {
 public:
  explicit TWin32AgentWindow(TWin32MainWindow& window) : window_(window) {}
  void ActivateApplication() override;

 private:
  TWin32MainWindow& window_;
};

}  // namespace kelto::win32
