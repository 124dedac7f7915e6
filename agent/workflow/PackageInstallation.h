#pragma once

#include <cstdint>
#include <string>

#include "ports/AgentState.h"
#include "ports/DeviceDrivers.h"
#include "ports/ProcessRunner.h"
#include "ports/Rebooter.h"
#include "ports/Registry.h"
#include "ports/RestorePoint.h"
#include "ports/RunLog.h"
#include "ports/Shell.h"
#include "ports/Transport.h"
#include "workflow/CarriedTools.h"
#include "workflow/InstallResults.h"
#include "workflow/ProgressBars.h"
#include "workflow/WorkflowStages.h"

namespace kelto {

// A tool that has not ended after five minutes is ended, and the installation goes on.
inline constexpr std::uint32_t kToolTimeoutMs = 300000;

// The restore point's description in System Restore's list.
inline constexpr const char* kRestorePointDescription = "Kelto Agent driver update";

struct TInstallationPorts {
  IShell& Shell;
  IStatus& Status;
  IProcessRunner& Runner;
  IRebooter& Rebooter;
  IDeviceDrivers& Drivers;      // each device's driver before and after its INF runs
  IRestorePoint& RestorePoint;  // begun before the first INF, ended after the last
  ITransport& Transport;        // the results report
  IRunLog& Log;                 // every result in full
  IRegistry& Registry;          // the record of the last update, for its undoing
};

// Unpacks every downloaded package with the carried 7-Zip, installs each of its INF files for the package's
// hardware id with the carried devcon and reads back which driver each device then uses, removes the unpack folder,
// reports the results to the service, tells the user what happened, opens the feedback page and offers a restart.
class TPackageInstallation final : public IPackageInstallation {
 public:
  // tools: each checked right before it runs; a changed one is not run.
  TPackageInstallation(const TAgentState& state, const TAgentFolders& folders, TProgressBars& bars,
                       TCarriedTools& tools, const TInstallationPorts& ports)
      : state_(state), folders_(folders), bars_(bars), tools_(tools), ports_(ports) {}

  void InstallPackages(const TPackageList& packages) override;
  TRunResult SyncExecute(const std::string& file, const std::string& parameters, const std::string& directory,
                         const std::string& reportFile = {});
  void Reboot() { ports_.Rebooter.Reboot(); }

  // The results of the last InstallPackages, one per INF (one per package that has none it could run).
  const TInstallResults& Results() const { return results_; }
  const TRestorePointResult& RestorePoint() const { return restorePoint_; }

 private:
  void InstallPackage(size_t index, const TPackage& package);
  void InstallInf(const TPackage& package, const std::string& inf);
  // Every INF of the package (or the package itself when it lists none) with the one outcome.
  void AddPackageOutcome(const TPackage& package, TInstallOutcome outcome, const std::string& reason);
  void BeginRestorePoint();
  void EndRestorePoint();
  void RecordUpdate();
  void Tell();

  const TAgentState& state_;
  const TAgentFolders& folders_;
  TProgressBars& bars_;
  TCarriedTools& tools_;
  TInstallationPorts ports_;
  TInstallResults results_;
  TRestorePointResult restorePoint_;
  bool restorePointAsked_ = false;
};

}  // namespace kelto
