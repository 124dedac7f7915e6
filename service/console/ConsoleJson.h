#pragma once

// The console's data as the API's JSON: the same records the pages show, field names in snake case, times in
// seconds since the epoch.

#include "console/ConsoleActions.h"
#include "console/ConsoleData.h"

#include <string>

namespace kelto::service {

std::string overviewJson(const OverviewData& data);
std::string machinesJson(const Slice<MachineRow>& machines);
std::string machineJson(const MachineData& data);
std::string missingDriversJson(const Slice<MissingDriver>& missing);
std::string catalogueJson(const CatalogueData& data);
std::string crashGroupsJson(const Slice<CrashGroup>& groups);
std::string crashReportJson(const CrashReportRow& report);
std::string auditJson(const Slice<StoredAuditEntry>& entries);
std::string ringsJson(const std::vector<RingRow>& rings);
std::string actionOutcomeJson(const ActionOutcome& outcome);
std::string errorJson(const std::string& message);

}  // namespace kelto::service
