/*
 * Asks Windows to bring the referenced main window to the foreground.
 */
#include "platform/win32/workflow/Win32AgentWindow.h"

namespace kelto::win32 {

void TWin32AgentWindow::ActivateApplication() {
  SetForegroundWindow(window_.Handle());
}

}  // namespace kelto::win32
