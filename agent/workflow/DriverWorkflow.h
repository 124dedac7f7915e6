#pragma once

#include <string>

#include "ports/AgentState.h"
#include "ports/DeviceDrivers.h"
#include "ports/DriverUndo.h"
#include "ports/RestorePoint.h"
#include "ports/RunLog.h"
#include "ports/HeldFile.h"
#include "ports/SignatureVerifier.h"
#include "ports/Shell.h"
#include "ports/Transport.h"
#include "workflow/CarriedTools.h"
#include "workflow/DriverRollback.h"
#include "workflow/DriverSearchSession.h"
#include "workflow/PackageDownload.h"
#include "workflow/PackageInstallation.h"
#include "ports/ProcessRunner.h"
#include "workflow/ProgressBars.h"
#include "workflow/WorkingFolders.h"
#include "ports/Rebooter.h"
#include "ports/AgentWindow.h"
#include "ports/ToolResources.h"

namespace kelto {

struct TDriverWorkflowPorts {
  ITransport& Transport;
  IShell& Shell;
  IStatus& Status;
  IAgentWindow& Window;
  IProgressView& Progress;  // the two bars of the main window and the tray hint
  IToolResources& Tools;
  IProcessRunner& Runner;
  IRebooter& Rebooter;
  ISignatureVerifier& PackageKey;   // checks each package against the service's signature
  IFileHolder& Files;               // holds each checked package and each tool while it runs
  IFolderSecurity& FolderSecurity;  // makes the working folders for administrators only
  IDeviceDrivers& Drivers;          // reads back which driver each device uses
  IRestorePoint& RestorePoint;      // System Restore around the installs
  IRunLog& Log;                     // the installation's results in full
  IRegistry& Registry;              // the record of the last driver update
};

// The driver search session, the download and the installation, chained as one update run needs them. It
// attaches IdHTTPWork to the transport, so every transfer reports its progress here.
class TDriverWorkflow final : public IDriverUndo {
 public:
  // devconResource: DevconResourceName() for the agent's build and system.
  TDriverWorkflow(TAgentState& state, const TAgentFolders& folders, const TDriverWorkflowPorts& ports,
                  std::string devconResource);
  ~TDriverWorkflow() { transport_.SetWorkHandler({}); }
  TDriverWorkflow(const TDriverWorkflow&) = delete;
  TDriverWorkflow& operator=(const TDriverWorkflow&) = delete;

  void CheckDrivers() { session_.CheckDrivers(); }
  void DownloadPackages(TPackageList& packages) { download_.DownloadPackages(packages); }
  void IdHTTPWork(TWorkMode AWorkMode, std::int64_t AWorkCount) { download_.IdHTTPWork(AWorkMode, AWorkCount); }
  void InstallPackages(const TPackageList& packages) { installation_.InstallPackages(packages); }
  TRunResult SyncExecute(const std::string& file, const std::string& parameters, const std::string& directory) {
    return installation_.SyncExecute(file, parameters, directory);
  }
  void Reboot() { installation_.Reboot(); }
  // "Undo last driver update", and whether there is one to undo.
  bool UndoAvailable() override { return rollback_.Available(); }
  void UndoLastUpdate() override { rollback_.UndoLastUpdate(); }

 private:
  ITransport& transport_;
  TProgressBars bars_;
  TWorkingFolders folders_;
  TCarriedTools tools_;
  TInstallationPorts installationPorts_;
  TPackageInstallation installation_;
  TDriverRollback rollback_;
  TPackageDownload download_;
  TDriverSearchSession session_;
};

}  // namespace kelto
