#include "app/TrayCommands.h"

#include "ports/Application.h"
#include "app/ServiceAddresses.h"
#include "ports/Settings.h"

namespace kelto {

TTrayCommands::TTrayCommands(TAgentState& State, const TTrayCommandPorts& Ports, std::function<void()> UpdateCommand,
                             IDriverUndo& Undo)
    : state_(State), ports_(Ports), updateCommand_(std::move(UpdateCommand)), undo_(Undo) {}

std::vector<TTrayMenuItem> TTrayCommands::TrayMenu() const {
  return {
      {TTrayCommand::About, "About...", false, false, true},
      {TTrayCommand::UpdateDrivers, "Update drivers", false, true, true},
      {TTrayCommand::UndoDriverUpdate, "Undo last driver update", false, false, undo_.UndoAvailable()},
      {TTrayCommand::None, "-", false, false, true},
      {TTrayCommand::StartWithWindows, "Start with Windows", StartwithWindowsChecked, false, true},
      {TTrayCommand::Testsite, "Connect to " + HostOfUrl(TestServiceUrl()), TestsiteChecked, false, true},
      {TTrayCommand::None, "-", false, false, true},
      {TTrayCommand::Exit, "Exit", false, false, true},
  };
}

void TTrayCommands::AboutItemClick() {
  ports_.Status.StatusMessage(kApplicationTitle, 5000, 0);
}

void TTrayCommands::StartwithWindowsItemClick(bool ByOwnItem) {
  if (ByOwnItem) StartwithWindowsChecked = !StartwithWindowsChecked;

  if (auto key = OpenRegistryKey(ports_.Registry, TRegistryRoot::CurrentUser, kAgentKey, true))
    key->WriteBool(kAutorunValue, StartwithWindowsChecked);

  // The scheduled task starts the elevated agent at log-on; the Run value is kept only where the Task Scheduler
  // refuses the task, and goes otherwise, so that Windows neither blocks it at log-on nor starts a second copy.
  bool runValueWanted = false;
  if (StartwithWindowsChecked)
    runValueWanted = !ports_.LogonStart.Register(ports_.Process.ExeName(), kAutorunSwitch);
  else
    ports_.LogonStart.Unregister();

  auto run = OpenRegistryKey(ports_.Registry, TRegistryRoot::CurrentUser, kRunKey, true);
  if (!run) return;
  if (runValueWanted) {
    // Quoted: Windows splits an unquoted command line at its first space and would try "C:\Program.exe" first.
    const std::string wanted = "\"" + ports_.Process.ExeName() + "\" " + kAutorunSwitch;
    if (!run->ValueExists(kRunValue) || run->ReadString(kRunValue) != wanted) run->WriteString(kRunValue, wanted);
  } else if (run->ValueExists(kRunValue)) {
    run->DeleteValue(kRunValue);
  }
}

void TTrayCommands::TestsiteItemClick(bool ByOwnItem) {
  state_.FServiceUrl = ProductionServiceUrl();
  if (ByOwnItem) TestsiteChecked = !TestsiteChecked;

  auto key = OpenRegistryKey(ports_.Registry, TRegistryRoot::CurrentUser, kAgentKey, true);
  if (!key) return;
  key->WriteBool(kConnectToTestSiteValue, TestsiteChecked);
  if (TestsiteChecked)
    state_.FServiceUrl = key->ValueExists(kTestSiteValue) ? key->ReadString(kTestSiteValue) : TestServiceUrl();
}

void TTrayCommands::KeltoImageClick() {
  ports_.Shell.Open(state_.FServiceUrl);
}

void TTrayCommands::ExitItemClick() {
  // Exit is final whatever the running command waits for, a request or a question box: it stops at its next
  // test of FTerminating, and a box closed by the window's end does not count as the user's answer.
  state_.FTerminating = true;
  if (ports_.Transport.RequestInFlight()) ports_.Transport.Abort();
  ports_.Window.Close();
}

void TTrayCommands::TrayIconDblClick() {
  ports_.Tray.StartAnimation();
  try {
    if (updateCommand_) updateCommand_();
  } catch (...) {
    ports_.Tray.StopAnimation();
    throw;
  }
  ports_.Tray.StopAnimation();
}

int TTrayCommands::WmCheck() {
  TrayIconDblClick();
  return 1;
}

}  // namespace kelto
