#pragma once

#include <cstdint>
#include <string>

#include "ports/AgentState.h"
#include "ports/Shell.h"
#include "ports/ProcessRunner.h"
#include "workflow/CarriedTools.h"
#include "workflow/ProgressBars.h"
#include "workflow/WorkflowStages.h"
#include "ports/Rebooter.h"

namespace kelto {

// A tool that has not ended after five minutes is ended, and the installation goes on.
inline constexpr std::uint32_t kToolTimeoutMs = 300000;

// Unpacks every downloaded package with the carried 7-Zip, installs each of its INF files for the package's
// hardware id with the carried devcon, removes the unpack folder, then opens the feedback page and offers a restart.
class TPackageInstallation final : public IPackageInstallation {
 public:
  // tools: each checked right before it runs; a changed one is not run.
  TPackageInstallation(const TAgentState& state, const TAgentFolders& folders, IShell& shell, IStatus& status,
                       TProgressBars& bars, IProcessRunner& runner, TCarriedTools& tools, IRebooter& rebooter)
      : state_(state),
        folders_(folders),
        shell_(shell),
        status_(status),
        bars_(bars),
        runner_(runner),
        tools_(tools),
        rebooter_(rebooter) {}

  void InstallPackages(const TPackageList& packages) override;
  TRunOutcome SyncExecute(const std::string& file, const std::string& parameters, const std::string& directory);
  void Reboot() { rebooter_.Reboot(); }

 private:
  void InstallPackage(size_t index, const TPackage& package);

  const TAgentState& state_;
  const TAgentFolders& folders_;
  IShell& shell_;
  IStatus& status_;
  TProgressBars& bars_;
  IProcessRunner& runner_;
  TCarriedTools& tools_;
  IRebooter& rebooter_;
};

}  // namespace kelto
