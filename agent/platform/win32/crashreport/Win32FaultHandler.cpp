#include "platform/win32/crashreport/Win32FaultHandler.h"

#include <windows.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "crashreport/CrashDialogModel.h"
#include "crashreport/CrashLogFiles.h"
#include "crashreport/CrashReport.h"
#include "crashreport/LogFile.h"
#include "crashreport/ReportText.h"
#include "crashreport/StructuredException.h"
#include "platform/win32/Win32Handle.h"
#include "platform/win32/crashreport/Win32FileAppender.h"
#include "platform/win32/crashreport/Win32ReportTracking.h"

namespace kelto::win32 {

namespace {

// Room the system keeps for a stack overflow's handler: enough for the dispatch and our copy, on x64 too.
constexpr ULONG kStackGuarantee = 64 * 1024;
// A report that cannot be written in this time (a lock held by the faulting thread) is given up.
constexpr DWORD kReportTimeoutMs = 60000;

// Filled by the faulting thread without a call that could allocate, read by the watchdog.
struct TFaultSlot {
  EXCEPTION_RECORD Record;
  CONTEXT Context;
  DWORD ThreadId;
};

struct TFaultState {
  std::atomic<bool> installed{false};
  std::atomic<bool> faulted{false};
  alignas(16) TFaultSlot slot{};
  TUniqueHandle faultEvent, doneEvent, watchdog, mainThread;
  DWORD watchdogId = 0;
  LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
  PVOID vectoredHandler = nullptr;
  TFaultReportSettings settings;
};

TFaultState& State() {
  // Never destroyed: a fault may come while the process shuts down.
  static TFaultState* const state = new TFaultState;
  return *state;
}

std::string ExecutablePath() {
  char path[MAX_PATH * 2] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  return path;
}

TStructuredException Describe(const EXCEPTION_RECORD& record, TWin32ExceptionTracking& facility) {
  TStructuredException fault;
  fault.Code = record.ExceptionCode;
  fault.Address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
  // +1: Locate names the instruction before an address, as return addresses need.
  const TLocation location = facility.Locate(fault.Address + 1);
  fault.ModuleName = location.ModuleName;
  fault.ModuleOffset = fault.Address - location.ModuleBase;
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    fault.AccessKind = static_cast<std::uint32_t>(record.ExceptionInformation[0]);
    fault.AccessAddress = record.ExceptionInformation[1];
  }
  return fault;
}

// On the watchdog thread, while the faulting thread waits in the filter.
std::string FaultReport(const TFaultSlot& slot) {
  TWin32ExceptionTracking& facility = TWin32ExceptionTracking::Instance();
  facility.RefreshCodeRanges();
  const DWORD mainId = facility.MainThreadId() != 0 ? facility.MainThreadId() : slot.ThreadId;
#ifdef _WIN64
  const std::uintptr_t sp = slot.Context.Rsp, ip = slot.Context.Rip;
#else
  const std::uintptr_t sp = slot.Context.Esp, ip = slot.Context.Eip;
#endif
  std::optional<TRawStack> stack = CopyCurrentStack(reinterpret_cast<const void*>(sp));
  stack->InstructionPointer = ip;

  TCrashDialogFacts facts{StructuredExceptionText(Describe(slot.Record, facility)),
                          std::nullopt,
                          reinterpret_cast<std::uintptr_t>(slot.Record.ExceptionAddress),
                          facility.DateTimeText(std::chrono::system_clock::now()),
                          State().settings.ApplicationTitle(),
                          ExecutablePath(),
                          State().settings.ReportAddress()};
  if (slot.ThreadId != mainId)
    facts.ThreadDescription =
        ThreadDescription(facility.Threads().Find(slot.ThreadId).value_or(TThreadInfo{slot.ThreadId, 0, "", ""}));
  TCrashDialogModel model(std::move(facts));
  model.BuildReport([&](std::vector<std::string>& lines) {
    TReportTracking tracking(facility, slot.ThreadId, stack, [&]() -> std::optional<TStackList> {
      if (mainId == slot.ThreadId) return std::nullopt;  // its stack is the exception's
      return facility.TraceThread({mainId, reinterpret_cast<std::uintptr_t>(State().mainThread.get()), "", ""});
    });
    CreateReport({mainId, slot.ThreadId, {}}, tracking, lines);
  });
  return model.ReportText();
}

void WriteFaultReport(const TFaultSlot& slot) {
  const std::string report = FaultReport(slot);
  const TCrashLogFiles files = CrashLogFilesOf(ExecutablePath());
  const std::string stamp = TWin32ExceptionTracking::Instance().DateTimeText(std::chrono::system_clock::now());
  TWin32FileAppender().Append(files.Log, [&](const TAppendStart& start) {
    return LogFileAppendix(start.Created, start.HasContent, stamp, report);
  });
  std::ofstream(files.Pending, std::ios::binary | std::ios::trunc) << report;
}

DWORD WINAPI Watchdog(LPVOID) {
  TFaultState& state = State();
  TWin32ExceptionTracking::Instance().Threads().Describe(GetCurrentThreadId(), "TFaultWatchdog", "crash report");
  WaitForSingleObject(state.faultEvent.get(), INFINITE);
  if (state.faulted) {
    try {
      WriteFaultReport(state.slot);
    } catch (...) {
      // Nothing more can be told: the process ends with the fault's code.
    }
  }
  SetEvent(state.doneEvent.get());
  return 0;
}

// On the faulting thread: copy, wake the watchdog, wait, end. Nothing here allocates.
LONG HandleFault(EXCEPTION_POINTERS* info) {
  TFaultState& state = State();
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (state.faulted.exchange(true)) {
    // A second fault while the first is reported: the watchdog's own ends the process, others wait for it.
    if (GetCurrentThreadId() == state.watchdogId) TerminateProcess(GetCurrentProcess(), code);
    Sleep(INFINITE);
  }
  state.slot.Record = *info->ExceptionRecord;
  state.slot.Context = *info->ContextRecord;
  state.slot.ThreadId = GetCurrentThreadId();
  SetEvent(state.faultEvent.get());
  WaitForSingleObject(state.doneEvent.get(), kReportTimeoutMs);
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  // A C++ exception nobody catches goes on to std::terminate, whose handler reports it with its message.
  if (IsCxxRuntimeCode(info->ExceptionRecord->ExceptionCode))
    return State().previousFilter ? State().previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
  return HandleFault(info);
}

// A stack overflow is taken at its first sight: the frames that would otherwise search for a handler need stack
// the thread no longer has.
LONG CALLBACK OnStackOverflow(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  return HandleFault(info);
}

}  // namespace

void StartFaultHandler(TFaultReportSettings settings) {
  TFaultState& state = State();
  if (state.installed) return;
  state.settings = std::move(settings);
  state.faultEvent.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  state.doneEvent.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HANDLE main = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main,
                  THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, 0);
  state.mainThread.reset(main);
  state.installed = true;
  GuardThreadStack();
  state.watchdog.reset(CreateThread(nullptr, 0, Watchdog, nullptr, 0, &state.watchdogId));
  state.previousFilter = SetUnhandledExceptionFilter(OnUnhandledException);
  state.vectoredHandler = AddVectoredExceptionHandler(1, OnStackOverflow);
}

void StopFaultHandler() {
  TFaultState& state = State();
  if (!state.installed) return;
  state.installed = false;
  if (state.vectoredHandler) RemoveVectoredExceptionHandler(state.vectoredHandler);
  state.vectoredHandler = nullptr;
  SetUnhandledExceptionFilter(state.previousFilter);
  // Wakes the watchdog with no fault to report.
  SetEvent(state.faultEvent.get());
  if (state.watchdog) WaitForSingleObject(state.watchdog.get(), INFINITE);
  state.watchdog.reset();
  state.faultEvent.reset();
  state.doneEvent.reset();
  state.mainThread.reset();
}

void GuardThreadStack() noexcept {
  if (!State().installed) return;
  ULONG size = kStackGuarantee;
  SetThreadStackGuarantee(&size);
}

std::optional<std::string> TakeEarlierCrashReport() {
  const std::string pending = CrashLogFilesOf(ExecutablePath()).Pending;
  std::ifstream file(pending, std::ios::binary);
  if (!file) return std::nullopt;
  std::string report((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  file.close();
  DeleteFileA(pending.c_str());
  return report;
}

}  // namespace kelto::win32
