#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kelto::win32 {

// What a fault report needs from the crash handler; read on the watchdog thread when a fault happens.
struct TFaultReportSettings {
  std::function<std::string()> ApplicationTitle;
  std::function<std::string()> ReportAddress;
};

// Turns every structured exception that no code handles (an access violation, a stack overflow, a division by
// zero, an illegal instruction, …) into a crash report appended to the crash log beside the executable
// (CrashLogFilesOf) and kept as the pending report for the next start; then the process ends with the exception's
// code. The faulting thread only copies its exception record and context and wakes a watchdog thread started here,
// which builds the report: that thread's stack may be exhausted and the heap it used may be broken.
void StartFaultHandler(TFaultReportSettings settings);
void StopFaultHandler();

// Reserves stack on the calling thread for the handler of its stack overflow; every thread started while the
// handler runs calls it.
void GuardThreadStack() noexcept;

// The report a fault left at an earlier run, removed from its pending file as it is taken.
std::optional<std::string> TakeEarlierCrashReport();

}  // namespace kelto::win32
