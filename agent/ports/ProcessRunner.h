#pragma once

#include <cstdint>
#include <string>

namespace kelto {

enum class TRunOutcome {
  NotStarted,  // the start failed: nothing to wait for
  Ended,       // the program ended within the time limit
  Killed,      // the program was still running at the time limit and was ended with exit code 255
};

// Starts a program hidden through the Windows shell and waits for it with a time limit, without serving
// the window meanwhile. Environment variables written as %name% in File and Directory are expanded, except that File
// "%comspec%" is the system's own command interpreter whatever COMSPEC says. All three texts are UTF-8.
class IProcessRunner {
 public:
  virtual ~IProcessRunner() = default;
  virtual TRunOutcome RunHidden(const std::string& File, const std::string& Parameters, const std::string& Directory,
                                std::uint32_t TimeoutMs) = 0;
};

}  // namespace kelto
