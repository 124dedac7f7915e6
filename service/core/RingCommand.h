#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kelto::service {

// kelto-service ring list|set MACHINE RING|unattended RING on|off [options]: words are the arguments after "ring".
// Returns the process exit code (0; 1 with a message on err when it failed; 2 for a wrong command line).
int runRingCommand(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

}  // namespace kelto::service
