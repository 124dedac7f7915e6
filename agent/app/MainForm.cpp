#include "app/MainForm.h"

#include "ports/Settings.h"
#include "app/StartupRules.h"
#include "app/StatusMessage.h"

namespace kelto {

TMainForm::TMainForm(TAgentState& State, TAgentFolders& Folders, const TMainFormPorts& Ports,
                     const TMainFormParts& Parts)
    : ports_(Ports),
      parts_(Parts),
      FState(State),
      FFolders(Folders),
      commands_(
          FState,
          TTrayCommandPorts{Ports.Registry, Ports.Shell, *this, Ports.Tray, Ports.Window, Ports.Process,
                            Ports.Transport, Ports.LogonStart},
          [this] { CheckDriversButtonClick(TSender::Form); }, Parts.Undo) {}

void TMainForm::DoCreate() {
  try {
    FormCreate();
  } catch (...) {
    ports_.Application.HandleException(std::current_exception());
  }
}

void TMainForm::FormCreate() {
  ports_.Window.SetCaption(ports_.Application.Title);
  ports_.Window.SetDetailsDoubleBuffered();

  parts_.Inventory.LoadSetupApi();

  ReadSystemId();
  LoadTrayChoices();
  StartwithWindowsItemClick(TSender::Form);
  TestsiteItemClick(TSender::Form);

  CreateDeviceInventory();

  FFolders = MakeAgentFolders(ports_.Process.TempPath());

  ports_.Application.ShowMainForm = false;

  if (ExecutableName(ports_.Process.ExeName()).find("installer") != std::string::npos) {
    RestartInstalledCopy();
    return;
  }

  if (!IsAdmin()) {
    ports_.Shell.MessageBox("Must have administrator privileges to run this program", "Error", TDialogButtons::Ok,
                            TDialogIcon::Error);
    ports_.Window.PostClose();
    return;
  }

  if (IsAutorunSwitch(ports_.Process.ParamStr(1)))
    StatusMessage("Double click the icon to update drivers", 2000, 2);
  else
    ports_.Window.PostCheck();
}

void TMainForm::ReadSystemId() {
  if (auto driverKey = ports_.Registry.OpenKey(TRegistryRoot::LocalMachine, kDriverKey, false, TRegistryAccess::Read)) {
    TRegistryKey key(std::move(driverKey));
    if (key.ValueExists(kSystemIdValue)) FState.FSystemId = key.ReadString(kSystemIdValue);
  }

  auto key = OpenRegistryKey(ports_.Registry, TRegistryRoot::LocalMachine, kAgentKey, true);
  if (!key) return;
  if (key->ValueExists(kSystemIdValue)) {
    FState.FSystemId = key->ReadString(kSystemIdValue);
    return;
  }
  if (FState.FSystemId.empty()) FState.FSystemId = SystemIdFromGuid(ports_.Process.CreateGuidText());
  key->WriteString(kSystemIdValue, FState.FSystemId);
}

void TMainForm::LoadTrayChoices() {
  auto key = OpenRegistryKey(ports_.Registry, TRegistryRoot::CurrentUser, kAgentKey, true);
  if (!key) return;
  if (key->ValueExists(kAutorunValue)) commands_.StartwithWindowsChecked = key->ReadBool(kAutorunValue);
  if (key->ValueExists(kConnectToTestSiteValue)) commands_.TestsiteChecked = key->ReadBool(kConnectToTestSiteValue);
}

void TMainForm::CreateDeviceInventory() {
  parts_.Inventory.CreateDeviceHelper();
  deviceHelperCreated_ = true;
  InitIconImageList();
  parts_.Inventory.InitImageList();
  imageListCreated_ = true;
  parts_.Inventory.InitDeviceList();
  deviceListCreated_ = true;
  parts_.Inventory.FillDeviceList();
}

void TMainForm::RestartInstalledCopy() {
  const std::string exe = ports_.Process.ExeName();
  const std::string installed = ExecutableFolder(exe) + "Keltoagent.exe";
  // A failed delete or rename is not an error: whatever now has the name is started.
  if (ports_.Process.FileExists(installed)) ports_.Process.DeleteFile(installed);
  ports_.Process.RenameFile(exe, installed);
  StatusMessage("The software is restarted.", 2000, 2);
  ports_.Process.Sleep(1000);
  ports_.Process.ReleaseInstanceGuard();
  ports_.Window.PostClose();
  ports_.Shell.Open(installed);
}

void TMainForm::FormClose() {
  // The other resources go even when the image list cannot be released; that error is raised afterwards.
  std::exception_ptr error;
  if (imageListCreated_) {
    imageListCreated_ = false;
    try {
      parts_.Inventory.ReleaseImageList();
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (deviceHelperCreated_) {
    deviceHelperCreated_ = false;
    parts_.Inventory.FreeDeviceHelper();
  }
  if (deviceListCreated_) {
    deviceListCreated_ = false;
    parts_.Inventory.ReleaseDeviceList();
  }
  if (error) std::rethrow_exception(error);
}

bool TMainForm::IsAdmin() {
  return ports_.Registry.OpenKey(TRegistryRoot::LocalMachine, kDeviceClassKey, false, TRegistryAccess::Full) != nullptr;
}

void TMainForm::StatusMessage(const std::string& Text, int Delay, unsigned char Kind) {
  ShowStatusMessage(ports_.Tray, Text, Delay, Kind);
}

void TMainForm::InitIconImageList() {
  ports_.Window.LoadTrayAnimation();
}

void TMainForm::StartwithWindowsItemClick(TSender Sender) {
  commands_.StartwithWindowsItemClick(Sender == TSender::StartwithWindowsItem);
}

void TMainForm::TestsiteItemClick(TSender Sender) {
  commands_.TestsiteItemClick(Sender == TSender::TestsiteItem);
}

void TMainForm::CheckDriversButtonClick(TSender) {
  parts_.Update.CheckDriversButtonClick();
}

void TMainForm::TrayIconDblClick() {
  commands_.TrayIconDblClick();
}

int TMainForm::WmCheck() {
  return commands_.WmCheck();
}

void TMainForm::AboutItemClick() {
  commands_.AboutItemClick();
}

void TMainForm::ExitItemClick() {
  commands_.ExitItemClick();
}

void TMainForm::KeltoImageClick() {
  commands_.KeltoImageClick();
}

void TMainForm::CheckDriversImageClick() {
  CheckDriversButtonClick(TSender::CheckDriversImage);
}

void TMainForm::ShowHiddenComboBoxClick() {
  parts_.Inventory.ShowHiddenComboBoxClick();
}

void TMainForm::DevicesTreeViewChange() {
  parts_.Details.DevicesTreeViewChange();
}

std::vector<TTrayMenuItem> TMainForm::TrayMenu() const {
  return commands_.TrayMenu();
}

void TMainForm::TrayMenuClick(TTrayCommand Command) {
  switch (Command) {
    case TTrayCommand::About:
      AboutItemClick();
      break;
    case TTrayCommand::UpdateDrivers:
      CheckDriversButtonClick(TSender::UpdateDriversItem);
      break;
    case TTrayCommand::UndoDriverUpdate:
      commands_.UndoDriverUpdateItemClick();
      break;
    case TTrayCommand::StartWithWindows:
      StartwithWindowsItemClick(TSender::StartwithWindowsItem);
      break;
    case TTrayCommand::Testsite:
      TestsiteItemClick(TSender::TestsiteItem);
      break;
    case TTrayCommand::Exit:
      ExitItemClick();
      break;
    case TTrayCommand::None:
      break;
  }
}

}  // namespace kelto
