#include "workflow/DriverWorkflow.h"

namespace kelto {

TDriverWorkflow::TDriverWorkflow(TAgentState& state, const TAgentFolders& folders, const TDriverWorkflowPorts& ports,
                                 std::string devconResource)
    : transport_(ports.Transport),
      bars_(ports.Progress),
      installation_(state, folders, ports.Shell, ports.Status, bars_, ports.Runner, ports.Rebooter),
      download_(state, folders, ports.Transport, ports.Status, bars_, ports.Tools, std::move(devconResource),
                installation_, ports.PackageKey, ports.Files),
      session_(state, ports.Transport, ports.Shell, ports.Status, ports.Window, download_) {
  transport_.SetWorkHandler([this](TWorkMode mode, std::int64_t count) { download_.IdHTTPWork(mode, count); });
}

}  // namespace kelto
