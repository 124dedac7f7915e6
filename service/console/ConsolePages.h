#pragma once

// The console's pages as HTML: every value from an agent escaped, every operator action a form with the caller's
// CSRF token.

#include "accounts/Caller.h"
#include "console/ConsoleActions.h"
#include "console/ConsoleData.h"

#include <string>

namespace kelto::service {

std::string overviewPage(const OverviewData& data, const Caller& caller);
std::string machinesPage(const Slice<MachineRow>& machines, const QueryFields& query, const Caller& caller);
std::string machinePage(const MachineData& data, const Caller& caller);
std::string missingDriversPage(const Slice<MissingDriver>& missing, const QueryFields& query, const Caller& caller);
std::string cataloguePage(const CatalogueData& data, const QueryFields& query, const Caller& caller);
std::string crashGroupsPage(const Slice<CrashGroup>& groups, const QueryFields& query, const Caller& caller);
std::string crashReportPage(const CrashReportRow& report, const Caller& caller);
std::string auditPage(const Slice<StoredAuditEntry>& entries, const QueryFields& query, const Caller& caller);
std::string actionOutcomePage(const ActionOutcome& outcome, const Caller& caller);
std::string consoleMessagePage(const std::string& title, const std::string& message, const Caller& caller);

}  // namespace kelto::service
