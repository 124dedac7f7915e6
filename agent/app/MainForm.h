#pragma once

#include <string>
#include <vector>

#include "app/TrayCommands.h"
#include "ports/AgentState.h"
#include "ports/Application.h"
#include "ports/DeviceInventory.h"
#include "ports/LogonStart.h"
#include "ports/MainWindow.h"
#include "ports/Process.h"
#include "ports/Registry.h"
#include "ports/Shell.h"
#include "ports/Transport.h"
#include "ports/TrayMenu.h"
#include "ports/TrayView.h"
#include "ports/UpdateCommand.h"

namespace kelto {

// Who called a handler: the two settings handlers toggle their check mark only for their own menu item.
enum class TSender { Form, StartwithWindowsItem, TestsiteItem, UpdateDriversItem, CheckDriversImage };

struct TMainFormPorts {
  IRegistry& Registry;
  IShell& Shell;
  ITrayView& Tray;
  IMainWindow& Window;
  IProcess& Process;
  ITransport& Transport;
  TApplication& Application;
  ILogonStart& LogonStart;
};

// The subsystems the main form drives, called by name.
struct TMainFormParts {
  IDeviceInventory& Inventory;
  IDetailsView& Details;
  IUpdateCommand& Update;
  IDriverUndo& Undo;
};

// The main window's controller: runs start-up and close and the status notification, hands the tray's commands to
// TTrayCommands and drives the device inventory, the details view and the update command. The agent state and the
// working folders are the composition root's, shared with the subsystems for the main window's life.
class TMainForm : public IMainWindowEvents, public IStatus {
 public:
  TMainForm(TAgentState& State, TAgentFolders& Folders, const TMainFormPorts& Ports, const TMainFormParts& Parts);

  TAgentState& State() { return FState; }
  TAgentFolders& Folders() { return FFolders; }
  const TMainFormPorts& Ports() const { return ports_; }
  TTrayCommands& TrayCommands() { return commands_; }

  // Runs FormCreate; an error ends it where it happened and goes to the application's exception handler.
  void DoCreate();
  void FormCreate();
  void FormClose() override;
  bool IsAdmin();
  void StatusMessage(const std::string& Text, int Delay, unsigned char Kind) override;

  void InitIconImageList();
  void StartwithWindowsItemClick(TSender Sender);
  void TestsiteItemClick(TSender Sender);
  void CheckDriversButtonClick(TSender Sender);
  void TrayIconDblClick() override;
  int WmCheck() override;
  void AboutItemClick();
  void ExitItemClick();
  void KeltoImageClick() override;
  void CheckDriversImageClick() override;
  void ShowHiddenComboBoxClick() override;
  void DevicesTreeViewChange() override;

  std::vector<TTrayMenuItem> TrayMenu() const override;
  void TrayMenuClick(TTrayCommand Command) override;

 private:
  void ReadSystemId();
  void LoadTrayChoices();
  void CreateDeviceInventory();
  void RestartInstalledCopy();

  TMainFormPorts ports_;
  TMainFormParts parts_;
  TAgentState& FState;
  TAgentFolders& FFolders;
  TTrayCommands commands_;
  // What step 6 created, so that closing releases only that.
  bool deviceHelperCreated_ = false;
  bool imageListCreated_ = false;
  bool deviceListCreated_ = false;
};

}  // namespace kelto
