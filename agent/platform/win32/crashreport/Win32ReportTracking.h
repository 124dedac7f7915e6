#pragma once

#include <windows.h>

#include <functional>
#include <optional>

#include "platform/win32/crashreport/Win32ExceptionTracking.h"

namespace kelto::win32 {

// The facility as one report reads it: the reported thread's stack is the one taken when its exception was handed
// over, and the main thread is traced by traceMainThread when given (a report made on another thread), else by
// the calling thread itself.
class TReportTracking final : public IExceptionTracking {
 public:
  using TTraceMainThread = std::function<std::optional<TStackList>()>;
  TReportTracking(TWin32ExceptionTracking& facility, DWORD threadId, const std::optional<TRawStack>& raiseStack,
                  TTraceMainThread traceMainThread = nullptr)
      : facility_(facility),
        threadId_(threadId),
        raiseStack_(raiseStack),
        traceMainThread_(std::move(traceMainThread)) {}
  std::optional<TStackList> ExceptionStack(std::uint32_t threadId) override {
    if (threadId != threadId_) return facility_.ExceptionStack(threadId);
    if (!raiseStack_) return std::nullopt;
    return TStackList{raiseStack_->Generated, facility_.Frames(*raiseStack_)};
  }
  std::optional<TStackList> TraceCurrentThread() override {
    return traceMainThread_ ? traceMainThread_() : facility_.TraceCurrentThread();
  }
  std::optional<TStackList> TraceThread(const TThreadInfo& thread) override { return facility_.TraceThread(thread); }
  TThreadRegistry& Threads() override { return facility_.Threads(); }
  TLocation Locate(TCodeAddress address) override { return facility_.Locate(address); }
  TProcessorInfo Processor() override { return facility_.Processor(); }
  TSystemInfo System() override { return facility_.System(); }
  TMemoryInfo Memory() override { return facility_.Memory(); }
  TDisplayInfo Display() override { return facility_.Display(); }
  std::optional<std::vector<TModuleInfo>> Modules() override { return facility_.Modules(); }
  std::string DateTimeText(TTimeStamp time) override { return facility_.DateTimeText(time); }

 private:
  TWin32ExceptionTracking& facility_;
  DWORD threadId_;
  const std::optional<TRawStack>& raiseStack_;
  TTraceMainThread traceMainThread_;
};

}  // namespace kelto::win32
