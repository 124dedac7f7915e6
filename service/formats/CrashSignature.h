#pragma once

// What groups the agent's crash reports: the exception class and the top frame of our own code, and the agent's
// version as its module list gives it.

#include <string>
#include <string_view>

namespace kelto::service {

struct CrashFacts {
  std::string signature;     // "EAccessViolation at Workflow.TDriverSearch.Run"; "(unknown)" when the text has none
  std::string agentVersion;  // "1.4.0.0"; empty when the report does not list the agent's module
};

CrashFacts crashFacts(std::string_view report);

}  // namespace kelto::service
