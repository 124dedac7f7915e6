#pragma once

#include "storage/InstallResults.h"

#include <string>
#include <vector>

namespace kelto::service {

// What became of each driver of the session, as the agent reported it; empty when nothing was reported.
std::string resultsTable(const std::vector<StoredInstallResult>& results);

}  // namespace kelto::service
