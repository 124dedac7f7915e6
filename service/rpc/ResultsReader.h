#pragma once

// The install results of a kelto.reportResults call read into what the storage keeps.

#include "rpc/XmlRpcValue.h"
#include "storage/InstallResults.h"

namespace kelto::service {

// Longest text a result member may hold; a longer one makes the whole report a fault.
inline constexpr std::size_t kMaxResultText = 4096;

// The report with each result's kind set from its operation and outcome; packages are not yet identified. Throws
// XmlRpcError when the struct is not a results report or a text in it is longer than kMaxResultText.
StoredResultsReport readResultsReport(const XmlRpcValue& report);

}  // namespace kelto::service
