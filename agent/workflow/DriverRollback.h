#pragma once

#include "ports/AgentState.h"
#include "workflow/CarriedTools.h"
#include "workflow/PackageInstallation.h"
#include "workflow/UpdateRecord.h"
#include "workflow/WorkingFolders.h"

namespace kelto {

// "Undo last driver update": rolls every device of the recorded last update back with devcon's rollback (Windows' own
// rollback, else the previous INF again), reads each device back, tells the user as an installation does, reports
// the outcomes, and clears the record once every device is back.
class TDriverRollback {
 public:
  TDriverRollback(TAgentState& State, TWorkingFolders& Folders, TCarriedTools& Tools, const TInstallationPorts& Ports)
      : state_(State), folders_(Folders), tools_(Tools), ports_(Ports) {}

  // True when there is a recorded update to undo.
  bool Available() { return !TUpdateRecord(ports_.Registry).Load().empty(); }
  // Does nothing while an update run is busy.
  void UndoLastUpdate();

 private:
  TInfResult RollBack(const TUpdatedDevice& device);
  void Tell(const TInstallResults& results);

  TAgentState& state_;
  TWorkingFolders& folders_;
  TCarriedTools& tools_;
  TInstallationPorts ports_;
};

}  // namespace kelto
