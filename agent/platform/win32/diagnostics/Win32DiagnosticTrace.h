#pragma once

#include <string>

namespace kelto::win32 {

// The file the diagnostic trace goes to: the KELTO_TRACE environment variable, empty when it is not set.
std::string TracePathFromEnvironment();

// CPU time of this process so far (user and kernel), in milliseconds.
double ProcessCpuMilliseconds();

}  // namespace kelto::win32
