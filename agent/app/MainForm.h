#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/AgentState.h"
#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/Process.h"
#include "app/Registry.h"
#include "app/Shell.h"
#include "app/TrayCommands.h"
#include "app/TrayMenu.h"
#include "app/TrayView.h"
#include "protocol/Transport.h"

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
};

// Seams for the operations other subsystems own. The composition root binds them; an unbound one does nothing.
struct TMainFormHooks {
  std::function<void()> LoadSetupApi;        // start-up step 2: binds setupapi.dll, raises the system's last error
  std::function<void()> CreateDeviceHelper;  // step 6: constructs FDeviceHelper (TDeviceHelper)
  std::function<void()> InitIconImageList;   // step 6: loads the tray animation frames into IconImageList
  std::function<void()> InitImageList;       // step 6: the class image list FClassImageList
  std::function<void()> InitDeviceList;      // step 6: the device information set FDeviceInfoSet
  std::function<void()> FillDeviceList;      // step 6: the device tree and FRequestDocument
  std::function<void()> ReleaseImageList;    // close: raises the system's last error when the release fails
  std::function<void()> FreeDeviceHelper;    // close: frees FDeviceHelper
  std::function<void()> ReleaseDeviceList;   // close: destroys FDeviceInfoSet
  std::function<void(TSender)> CheckDriversButtonClick;  // the update command (menu, picture, 0x0500, double click)
  std::function<void()> ShowHiddenComboBoxClick;         // the device tree's hidden-devices switch
  std::function<void()> DevicesTreeViewChange;           // the tree's selection changed: refresh the details view
};

// The main window's controller: owns the agent state, runs start-up and close and the status notification, hands
// the tray's commands to TTrayCommands and the other subsystems' operations to TMainFormHooks.
class TMainForm : public IMainWindowEvents, public IStatus {
 public:
  TMainForm(const TMainFormPorts& Ports, TMainFormHooks Hooks = {});

  TMainFormHooks& Hooks() { return hooks_; }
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
  TMainFormHooks hooks_;
  TAgentState FState;
  TAgentFolders FFolders;
  TTrayCommands commands_;
  // What step 6 created, so that closing releases only that.
  bool deviceHelperCreated_ = false;
  bool imageListCreated_ = false;
  bool deviceListCreated_ = false;
};

}  // namespace kelto
