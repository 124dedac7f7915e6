// A program that faults at once, built like the agent (throw hook, fault handler, address table): FaultReportTest
// runs it, and its stripped copy, the form in which the agent ships. Usage: crash_probe [fault [worker]], the fault
// one of write-null (the default), stack-overflow, divide-by-zero, illegal-instruction; with "worker" it happens on
// a second thread.
#include <cstring>
#include <thread>

#include "platform/win32/crashreport/Win32CrashHandler.h"

namespace {

volatile int* volatile nowhere = nullptr;
volatile int zero = 0;
volatile bool deeper = true;

[[gnu::noinline]] void WriteThroughNull() {
  *nowhere = 1;
}

[[gnu::noinline]] void DivideByZero() {
  zero = 100 / zero;
}

[[gnu::noinline]] int RecurseWithoutEnd(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (deeper) RecurseWithoutEnd(depth + 1);
  return frame[0];
}

void OverflowTheStack() {
  RecurseWithoutEnd(0);
}

[[gnu::noinline]] void ExecuteAnIllegalInstruction() {
  __builtin_trap();
}

}  // namespace

int main(int argc, char** argv) {
  kelto::InitializeHandler();
  const char* name = argc > 1 ? argv[1] : "write-null";
  void (*fault)() = std::strcmp(name, "stack-overflow") == 0        ? OverflowTheStack
                    : std::strcmp(name, "divide-by-zero") == 0      ? DivideByZero
                    : std::strcmp(name, "illegal-instruction") == 0 ? ExecuteAnIllegalInstruction
                                                                    : WriteThroughNull;
  if (argc > 2 && std::strcmp(argv[2], "worker") == 0)
    std::thread(fault).join();
  else
    fault();
  return 0;
}
