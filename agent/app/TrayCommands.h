#pragma once

#include <functional>
#include <vector>

#include "ports/AgentState.h"
#include "ports/DriverUndo.h"
#include "ports/LogonStart.h"
#include "ports/MainWindow.h"
#include "ports/Process.h"
#include "ports/Registry.h"
#include "ports/Shell.h"
#include "ports/TrayMenu.h"
#include "ports/TrayView.h"
#include "ports/Transport.h"

namespace kelto {

struct TTrayCommandPorts {
  IRegistry& Registry;
  IShell& Shell;
  IStatus& Status;
  ITrayView& Tray;
  IMainWindow& Window;
  IProcess& Process;
  ITransport& Transport;
  ILogonStart& LogonStart;
};

// The tray menu with its two switches and the small commands behind the tray icon.
class TTrayCommands {
 public:
  // UpdateCommand runs the update command (CheckDriversButtonClick) and returns when it has ended.
  TTrayCommands(TAgentState& State, const TTrayCommandPorts& Ports, std::function<void()> UpdateCommand,
                IDriverUndo& Undo);

  // The menu in order, with the switches' current check marks.
  std::vector<TTrayMenuItem> TrayMenu() const;

  void AboutItemClick();
  void UndoDriverUpdateItemClick() { undo_.UndoLastUpdate(); }
  // ByOwnItem: the user clicked the switch's own menu item, which then first inverts its check mark;
  // otherwise (start-up) the current check mark is only stored and applied.
  void StartwithWindowsItemClick(bool ByOwnItem);
  void TestsiteItemClick(bool ByOwnItem);
  void KeltoImageClick();
  void ExitItemClick();
  void TrayIconDblClick();
  int WmCheck();

  // As designed; start-up overwrites them with the stored choices before it applies them.
  bool StartwithWindowsChecked = true;
  bool TestsiteChecked = false;

 private:
  TAgentState& state_;
  TTrayCommandPorts ports_;
  std::function<void()> updateCommand_;
  IDriverUndo& undo_;
};

}  // namespace kelto
