#pragma once

#include <string>
#include <vector>

#include "ports/TrayMenu.h"

namespace kelto {

// The private window message that starts an update run (WM_USER + 0x100).
inline constexpr unsigned kWmCheck = 0x0500;

// The main window as the agent's logic drives it. It is created hidden with its controls.
class IMainWindow {
 public:
  virtual ~IMainWindow() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  // The details list view repaints without flicker.
  virtual void SetDetailsDoubleBuffered() = 0;
  // Closes the window now: the close handler runs before this returns.
  virtual void Close() = 0;
  // Queues a close request, handled when the message loop runs.
  virtual void PostClose() = 0;
  // Queues kWmCheck.
  virtual void PostCheck() = 0;
  // Loads the tray animation frames from the executable's resources.
  virtual void LoadTrayAnimation() = 0;
};

// What the window forwards to its controller; the window procedure itself decides nothing.
class IMainWindowEvents {
 public:
  virtual ~IMainWindowEvents() = default;
  virtual void FormClose() = 0;
  virtual int WmCheck() = 0;
  virtual void TrayIconDblClick() = 0;
  virtual std::vector<TTrayMenuItem> TrayMenu() const = 0;
  virtual void TrayMenuClick(TTrayCommand command) = 0;
  virtual void KeltoImageClick() = 0;
  virtual void CheckDriversImageClick() = 0;
  virtual void ShowHiddenComboBoxClick() = 0;
  virtual void DevicesTreeViewChange() = 0;
};

}  // namespace kelto
