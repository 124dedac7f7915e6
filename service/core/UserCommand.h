#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kelto::service {

// kelto-service user add NAME --role viewer|operator|admin | remove NAME | list | password NAME [options]: words
// are the arguments after "user". A password is read from in: without echo when it is a terminal (then asked
// twice), else its first line. Returns the process exit code (0; 1 with a message on err when it failed; 2 for a
// wrong command line).
int runUserCommand(const std::vector<std::string>& words, std::istream& in, bool terminal, std::ostream& out,
                   std::ostream& err);

}  // namespace kelto::service
