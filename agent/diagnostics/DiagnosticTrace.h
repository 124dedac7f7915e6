#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelto {

// Appends one line per event to a file: milliseconds since the trace began, the process's CPU milliseconds,
// the event and its details, tab-separated; tabs and line breaks inside details become spaces. Lines are
// flushed at once, so a reader sees them while the agent runs and after it is killed.
class TDiagnosticTrace {
 public:
  using TCpuClock = std::function<double()>;  // CPU time of the process so far, in milliseconds

  // An empty path gives a trace that writes nothing.
  TDiagnosticTrace(const std::string& path, TCpuClock cpuMs);
  ~TDiagnosticTrace();
  TDiagnosticTrace(const TDiagnosticTrace&) = delete;
  TDiagnosticTrace& operator=(const TDiagnosticTrace&) = delete;

  bool Enabled() const { return file_ != nullptr; }
  void Write(const std::string& event, const std::vector<std::string>& fields);
  void Write(const std::string& event, const std::string& details = {}) {
    Write(event, std::vector<std::string>{details});
  }

 private:
  std::FILE* file_ = nullptr;
  TCpuClock cpuMs_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
};

}  // namespace kelto
