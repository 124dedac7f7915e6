#pragma once

#include "config/ServiceConfig.h"

#include <iosfwd>

namespace kelto::service {

// kelto-service --explain FILE: loads the catalogue, reads the stored kelto.checkDrivers call in FILE and prints
// the explanation of its matching. Returns the process exit code (0, or 1 with a message on err).
int runExplainCommand(const ServiceConfig& config, std::ostream& out, std::ostream& err);

}  // namespace kelto::service
