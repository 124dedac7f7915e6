#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelto {

enum class TRunOutcome {
  NotStarted,  // the start failed: nothing to wait for
  Ended,       // the program ended within the time limit
  Killed,      // the program was still running at the time limit and was ended with exit code 255
};

// A tool's report file is read up to this size; a longer one is cut off there.
inline constexpr std::size_t kMaxToolReportSize = 4096;

struct TRunResult {
  TRunOutcome Outcome = TRunOutcome::NotStarted;
  std::uint32_t ExitCode = 0;  // the program's own when Ended, 255 when Killed, 0 when NotStarted
  std::string Report;          // what the program wrote into the report file; empty when it wrote none
};

// Starts a program hidden through the Windows shell and waits for it with a time limit, without serving
// the window meanwhile. Environment variables written as %name% in File and Directory are expanded, except that File
// "%comspec%" is the system's own command interpreter whatever COMSPEC says. All texts are UTF-8.
class IProcessRunner {
 public:
  virtual ~IProcessRunner() = default;
  // ReportFile (empty for none): a file the program writes its result into. It is deleted before the start, so a
  // stale report never stands for this run, read after the program ended, and deleted again.
  virtual TRunResult RunHidden(const std::string& File, const std::string& Parameters, const std::string& Directory,
                               std::uint32_t TimeoutMs, const std::string& ReportFile) = 0;
};

}  // namespace kelto
