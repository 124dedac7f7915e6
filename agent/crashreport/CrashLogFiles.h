#pragma once

#include <string>

namespace kelto {

// Where a crash that ended the process leaves its report: Log gathers every such report, Pending holds the last
// one until the next start has shown it.
struct TCrashLogFiles {
  std::string Log;
  std::string Pending;
};

// Beside the executable ("KeltoAgent-crash.log"), a folder only administrators can write: the agent runs elevated,
// so appending to a file in a folder the user can write would let anyone aim those writes at another file.
TCrashLogFiles CrashLogFilesOf(const std::string& executablePath);

}  // namespace kelto
