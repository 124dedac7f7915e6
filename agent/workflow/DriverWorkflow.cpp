#include "workflow/DriverWorkflow.h"

namespace kelto {

TDriverWorkflow::TDriverWorkflow(TAgentState& state, const TAgentFolders& folders, const TDriverWorkflowPorts& ports,
                                 std::string devconResource)
    : transport_(ports.Transport),
      bars_(ports.Progress),
      folders_(ports.FolderSecurity, folders),
      tools_(ports.Tools, ports.Files, std::move(devconResource)),
      installationPorts_{ports.Shell,        ports.Status,    ports.Runner, ports.Rebooter, ports.Drivers,
                         ports.RestorePoint, ports.Transport, ports.Log,    ports.Registry},
      installation_(state, folders_.Folders(), bars_, tools_, installationPorts_),
      rollback_(state, folders_, tools_, installationPorts_),
      download_(state, folders_, ports.Transport, ports.Status, bars_, tools_, installation_, ports.PackageKey,
                ports.Files),
      session_(state, ports.Transport, ports.Shell, ports.Status, ports.Window, download_) {
  transport_.SetWorkHandler([this](TWorkMode mode, std::int64_t count) { download_.IdHTTPWork(mode, count); });
}

}  // namespace kelto
