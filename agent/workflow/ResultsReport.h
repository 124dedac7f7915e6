#pragma once

#include <string>
#include <string_view>

#include "ports/AgentState.h"
#include "ports/RestorePoint.h"
#include "ports/Transport.h"
#include "protocol/XmlDocument.h"
#include "workflow/InstallResults.h"

namespace kelto {

inline constexpr const char* kReportInstall = "install";
inline constexpr const char* kReportRollback = "rollback";

// kelto.reportResults: the session and system ids, the operation (kReportInstall or kReportRollback), what became of
// the restore point, and one struct per INF run (per device rolled back).
// Texts of the machine (device names, driver facts) are ANSI; devcon's reasons are reduced to printable ASCII.
XmlDocument ReportResultsCall(const TAgentState& State, const char* Operation, const TRestorePointResult& RestorePoint,
                              const TInstallResults& Results);

// Posts the call, compressed like every call, to the service. The service's answer changes nothing for the user:
// a service that does not know the call answers with a fault or 404, and that is the end of it. Returns why the
// service did not take the report (for the trace), empty when it did.
std::string SendResultsReport(ITransport& Transport, const TAgentState& State, const XmlDocument& Call);

}  // namespace kelto
