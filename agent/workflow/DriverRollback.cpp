#include "workflow/DriverRollback.h"

#include <algorithm>
#include <cctype>

#include "ports/KeltoException.h"
#include "workflow/CommandLine.h"
#include "workflow/InstallMessages.h"
#include "workflow/ResultsReport.h"

namespace kelto {
namespace {

constexpr unsigned char kInformation = 2;
constexpr unsigned char kWarning = 3;

bool SameText(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The device is back when it uses the recorded INF again, with the recorded version where one was recorded and
// the installer writes one (Wine leaves the version standing).
bool UsesPrevious(const TDriverFacts& now, const TDriverFacts& previous) {
  return !previous.InfPath.empty() && SameText(now.InfPath, previous.InfPath) &&
         (previous.DriverVersion.empty() || SameText(now.DriverVersion, previous.DriverVersion));
}

// The system's INF folder names the previous driver by file name; anything else is never handed to devcon.
bool IsFileName(const std::string& name) {
  return !name.empty() && name.find_first_of("\\/:\"") == std::string::npos && name.find("..") == std::string::npos;
}

}  // namespace

void TDriverRollback::UndoLastUpdate() {
  if (state_.FBusy) return;
  const std::vector<TUpdatedDevice> devices = TUpdateRecord(ports_.Registry).Load();
  if (devices.empty()) return;
  state_.FBusy = true;
  struct TIdle {
    TAgentState& State;
    TWorkingFolders& Folders;
    ~TIdle() {
      Folders.Close();
      State.FBusy = false;
    }
  } idle{state_, folders_};

  ports_.Status.StatusMessage("Undoing the last driver update...", 2000, kInformation);
  folders_.Open();
  tools_.Write(folders_.Folders().ToolsFolder);
  TInstallResults results;
  for (const TUpdatedDevice& device : devices) results.push_back(RollBack(device));
  for (const TInfResult& result : results)
    ports_.Log.Write("rollback-result", {OutcomeName(result.Outcome), result.HardwareId, result.Reason,
                                         result.Before.InfPath, result.After.InfPath, result.Device});
  if (AllInstalled(results)) {
    const bool cleared = TUpdateRecord(ports_.Registry).Clear();
    ports_.Log.Write("update-record", {cleared ? "cleared" : "not cleared"});
  }
  Tell(results);
}

TInfResult TDriverRollback::RollBack(const TUpdatedDevice& device) {
  TInfResult result;
  result.HardwareId = device.HardwareId;
  result.InfPath = device.Previous.InfPath;
  result.Device = device.Device.empty() ? device.HardwareId : device.Device;
  const std::vector<TDeviceDriver> before = ports_.Drivers.PresentDevices(device.HardwareId);
  if (!before.empty()) result.Before = before.front().Driver;
  const std::string& tools = folders_.Folders().ToolsFolder;
  std::string parameters = "rollback " + QuoteArgument(device.HardwareId);
  if (IsFileName(device.Previous.InfPath)) parameters += " " + QuoteArgument(device.Previous.InfPath);
  try {
    const auto devcon = tools_.HoldChecked(tools, TCarriedTool::Devcon);
    ReadDevconResult(
        ports_.Runner.RunHidden(tools + "devcon.exe", parameters, tools, kToolTimeoutMs, tools + "devcon.result"),
        result);
  } catch (const EKeltoException& refused) {
    result.Outcome = TInstallOutcome::ToolRefused;
    result.Reason = refused.what();
  }
  const std::vector<TDeviceDriver> after = ports_.Drivers.PresentDevices(device.HardwareId);
  if (!after.empty()) result.After = after.front().Driver;
  if (result.Outcome == TInstallOutcome::Installed) {
    const auto stale = std::find_if(after.begin(), after.end(), [&](const TDeviceDriver& present) {
      return !UsesPrevious(present.Driver, device.Previous);
    });
    if (after.empty() || stale != after.end()) {
      result.Outcome = TInstallOutcome::Failed;
      result.Reason = after.empty()
                          ? "no present device has the id " + device.HardwareId
                          : "the device still uses " + stale->Driver.InfPath + " " + stale->Driver.DriverVersion;
    }
  }
  return result;
}

void TDriverRollback::Tell(const TInstallResults& results) {
  if (AllInstalled(results))
    ports_.Status.StatusMessage("The last driver update was undone.", 2000, kInformation);
  else
    ports_.Status.StatusMessage(NotInstalledMessage(results, "rolled back"), 10000, kWarning);
  const std::string refused =
      SendResultsReport(ports_.Transport, state_,
                        ReportResultsCall(state_, kReportRollback, {false, "no restore point for an undo"}, results));
  ports_.Log.Write("report", {refused.empty() ? "taken" : "not taken", refused});
  const bool restart = std::any_of(results.begin(), results.end(), [](const TInfResult& result) {
    return result.Outcome == TInstallOutcome::RestartNeeded;
  });
  if (state_.FTerminating || !restart) return;
  if (ports_.Shell.MessageBox("Windows must restart to finish rolling back the drivers. Do you want to reboot?",
                              "Confirmation", TDialogButtons::YesNo, TDialogIcon::Question, TDialogDefault::Second,
                              TDialogModality::System) == TDialogResult::Yes &&
      !state_.FTerminating)
    ports_.Rebooter.Reboot();
}

}  // namespace kelto
