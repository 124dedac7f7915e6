#pragma once

#include "ports/AgentState.h"
#include "ports/Shell.h"
#include "ports/Transport.h"
#include "workflow/WorkflowStages.h"
#include "ports/AgentWindow.h"

namespace kelto {

// One driver search session: sends the prepared inventory, opens the selection page, waits for the user's
// choice (the service holds the kelto.updateDrivers call open) and hands the chosen packages to the download.
class TDriverSearchSession {
 public:
  TDriverSearchSession(TAgentState& state, ITransport& transport, IShell& shell, IStatus& status, IAgentWindow& window,
                       IPackageDownload& download)
      : state_(state), transport_(transport), shell_(shell), status_(status), window_(window), download_(download) {}

  void CheckDrivers();

 private:
  TAgentState& state_;
  ITransport& transport_;
  IShell& shell_;
  IStatus& status_;
  IAgentWindow& window_;
  IPackageDownload& download_;
};

}  // namespace kelto
