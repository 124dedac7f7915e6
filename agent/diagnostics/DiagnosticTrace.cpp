/*
 * Writes timestamped, tab-separated event lines to a file that is opened for appending at
 * construction and closed at destruction; without a file every Write returns at once.
 */
#include "diagnostics/DiagnosticTrace.h"

namespace kelto {

namespace {

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace

TDiagnosticTrace::TDiagnosticTrace(const std::string& path, TCpuClock cpuMs)
    : cpuMs_(std::move(cpuMs)), start_(std::chrono::steady_clock::now()) {
  // Binary mode writes the '\n' as it is.
  if (!path.empty()) file_ = std::fopen(path.c_str(), "ab");
}

TDiagnosticTrace::~TDiagnosticTrace() {
  if (file_) std::fclose(file_);
}

void TDiagnosticTrace::Write(const std::string& event, const std::vector<std::string>& fields) {
  if (!file_) return;
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  // Without a CPU clock, 0 is written.
  const double cpu = cpuMs_ ? cpuMs_() : 0.0;
  std::string line = std::to_string(static_cast<long long>(wall)) + '\t' + std::to_string(static_cast<long long>(cpu)) +
                     '\t' + OneLine(event);
  for (const std::string& field : fields) line += '\t' + OneLine(field);
  line += '\n';
  // The line is built outside the lock; only the write and the flush are serialised, so lines from
  // different threads never interleave.
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace kelto
