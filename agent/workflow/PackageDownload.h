#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ports/AgentState.h"
#include "ports/HeldFile.h"
#include "ports/SignatureVerifier.h"
#include "ports/Shell.h"
#include "ports/Transport.h"
#include "workflow/CarriedTools.h"
#include "workflow/ProgressBars.h"
#include "workflow/WorkflowStages.h"
#include "workflow/WorkingFolders.h"

namespace kelto {

// Fetches every package of the selection into the download folder, names each file by its first two bytes,
// shows the progress on the two bars and in the tray hint, and hands the list to the installation.
class TPackageDownload final : public IPackageDownload {
 public:
  // folders: opened for the run here and held until the installation is over.
  // packageKey: verifies each package the service signed; files: holds each verified package until it is unpacked.
  TPackageDownload(TAgentState& state, TWorkingFolders& folders, ITransport& transport, IStatus& status,
                   TProgressBars& bars, TCarriedTools& tools, IPackageInstallation& installation,
                   ISignatureVerifier& packageKey, IFileHolder& files)
      : state_(state),
        folders_(folders),
        transport_(transport),
        status_(status),
        bars_(bars),
        tools_(tools),
        installation_(installation),
        packageKey_(packageKey),
        files_(files) {}

  void DownloadPackages(TPackageList& packages) override;
  // The progress report of every transfer, run on the user-interface thread.
  void IdHTTPWork(TWorkMode AWorkMode, std::int64_t AWorkCount);

 private:
  // False when an exit request stopped the fetch. Each verified package stays held in held.
  bool FetchPackages(TPackageList& packages, std::vector<std::unique_ptr<THeldFile>>& held);
  // Deletes a package that failed its check and tells the user; the other packages go on.
  void Refuse(TPackage& package, const std::string& path);

  TAgentState& state_;
  TWorkingFolders& folders_;
  ITransport& transport_;
  IStatus& status_;
  TProgressBars& bars_;
  TCarriedTools& tools_;
  IPackageInstallation& installation_;
  ISignatureVerifier& packageKey_;
  IFileHolder& files_;
};

}  // namespace kelto
