#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/ExceptionTracking.h"
#include "crashreport/SymbolTable.h"

namespace kelto::win32 {

// Stack memory as it was copied at one moment: the words from the stack pointer up, and the instruction
// pointer when the stack belongs to a suspended thread. Which words are return addresses is decided only
// when a report is made, against the modules loaded then, so recording a raise costs one copy.
struct TRawStack {
  TTimeStamp Generated;
  std::uintptr_t InstructionPointer = 0;
  std::vector<std::uintptr_t> Words;
};

// Where code of the loaded modules lies, taken when a report is made.
class TCodeRanges {
 public:
  TCodeRanges();
  // A return address: inside an executable section, right after a call instruction.
  bool IsReturnAddress(std::uintptr_t address) const;
  bool IsCode(std::uintptr_t address) const;
  std::vector<TCodeAddress> Frames(const TRawStack& stack) const;

 private:
  struct TRange {
    std::uintptr_t Begin, End;
  };
  std::vector<TRange> ranges_;
  const TRange* Find(std::uintptr_t address) const;
};

// Names code addresses: the build's address table beside a module ("<name>.sym") when it matches the
// loaded image, DbgHelp otherwise (Wine's DbgHelp reads DWARF; Windows' only PDB and exports).
class TSymbolLocator {
 public:
  explicit TSymbolLocator(bool useDbgHelp = true) : useDbgHelp_(useDbgHelp) {}
  ~TSymbolLocator();
  TSymbolLocator(const TSymbolLocator&) = delete;
  TSymbolLocator& operator=(const TSymbolLocator&) = delete;
  TLocation Locate(TCodeAddress address);

 private:
  bool useDbgHelp_;
  bool dbgHelpStarted_ = false;
  std::map<HMODULE, std::optional<TSymbolTable>> tables_;
  const TSymbolTable* TableOf(HMODULE module, const std::string& path);
  void FromDbgHelp(std::uintptr_t address, TLocation& location);
};

// The exception-tracking facility of the agent: the stack at every C++ raise (through the throw hook), the
// registry of the agent's other threads (every thread started while tracking runs registers itself), traces
// of those threads, and the system facts of the report.
class TWin32ExceptionTracking final : public IExceptionTracking {
 public:
  static TWin32ExceptionTracking& Instance();

  // Called once on the user-interface thread; that thread is the main thread from then on.
  void Start();
  void Stop();
  bool Started() const { return started_; }
  DWORD MainThreadId() const { return mainThreadId_; }

  // From the throw hook, on the raising thread; never throws.
  void RecordRaise(const void* stackPointer, const void* raiseAddress) noexcept;
  // The address at which this thread's last exception was raised; 0 when none was recorded.
  std::uintptr_t LastRaiseAddress(DWORD threadId);
  std::optional<TRawStack> LastRaiseStack(DWORD threadId);
  void OnThreadStarted() noexcept;
  void OnThreadEnded() noexcept;

  std::optional<TStackList> ExceptionStack(std::uint32_t threadId) override;
  std::optional<TStackList> TraceCurrentThread() override;
  std::optional<TStackList> TraceThread(const TThreadInfo& thread) override;
  TThreadRegistry& Threads() override { return threads_; }
  TLocation Locate(TCodeAddress address) override;
  TProcessorInfo Processor() override;
  TSystemInfo System() override;
  TMemoryInfo Memory() override;
  TDisplayInfo Display() override;
  std::optional<std::vector<TModuleInfo>> Modules() override;
  std::string DateTimeText(TTimeStamp time) override;

  // The facts of one report are taken against one picture of the loaded code; Refresh takes a new one.
  void RefreshCodeRanges();
  std::vector<TCodeAddress> Frames(const TRawStack& stack);

 private:
  TWin32ExceptionTracking();
  struct TRaiseRecord {
    std::uintptr_t Address = 0;
    TRawStack Stack;
  };

  std::atomic<bool> started_{false};
  std::atomic<DWORD> mainThreadId_{0};
  CRITICAL_SECTION raisesLock_;
  bool recording_ = false;  // guards against a raise inside the hook itself
  std::map<DWORD, TRaiseRecord> raises_;
  TThreadRegistry threads_;
  std::unique_ptr<TCodeRanges> codeRanges_;
  TSymbolLocator locator_;
};

// Copies the calling thread's stack from stackPointer up to its base.
TRawStack CopyCurrentStack(const void* stackPointer);

}  // namespace kelto::win32
