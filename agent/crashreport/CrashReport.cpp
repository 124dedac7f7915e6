#include "crashreport/CrashReport.h"

#include <algorithm>

#include "crashreport/ReportText.h"

namespace kelto {

namespace {

void AppendStack(const std::string& heading, const TStackList& stack, IExceptionTracking& tracking,
                 std::vector<std::string>& lines) {
  lines.push_back(heading);
  lines.push_back("Stack list, generated " + tracking.DateTimeText(stack.Generated));
  for (TCodeAddress frame : stack.Frames) lines.push_back(StackLine(frame, tracking.Locate(frame)));
  lines.push_back(DelimiterLine());
}

}  // namespace

void CreateReport(const TReportContext& context, IExceptionTracking& tracking, std::vector<std::string>& lines) {
  lines.push_back("Main thread ID = " + std::to_string(context.MainThreadId));
  lines.push_back("Exception thread ID = " + std::to_string(context.ReportThreadId));
  lines.push_back(DelimiterLine());

  if (auto stack = tracking.ExceptionStack(context.ReportThreadId))
    AppendStack("Exception stack", *stack, tracking, lines);
  if (auto stack = tracking.TraceCurrentThread()) AppendStack("Call stack for main thread", *stack, tracking, lines);

  // Traced under the lock, so no thread registers or leaves meanwhile; named after it is released, because
  // naming may need the loader's lock, which a thread that is starting or ending holds while it waits for ours.
  std::vector<std::pair<std::string, TStackList>> others;
  {
    TThreadRegistry& registry = tracking.Threads();
    std::lock_guard<std::mutex> lock(registry.Mutex());
    for (const TThreadInfo& thread : registry.Entries()) {
      if (thread.Id == context.ReportThreadId) continue;
      if (auto stack = tracking.TraceThread(thread))
        others.emplace_back("Call stack for thread " + std::to_string(thread.Id) + " " + ThreadDescription(thread) +
                                " \"" + thread.Name + "\"",
                            std::move(*stack));
    }
  }
  for (const auto& [heading, stack] : others) AppendStack(heading, stack, tracking, lines);

  lines.push_back(SystemLine(tracking.System()));
  lines.push_back(ProcessorLine(tracking.Processor()));
  lines.push_back(MemoryLine(tracking.Memory()));
  lines.push_back(DisplayLine(tracking.Display()));
  lines.push_back(DelimiterLine());

  if (auto modules = tracking.Modules()) {
    std::sort(modules->begin(), modules->end(),
              [](const TModuleInfo& a, const TModuleInfo& b) { return a.Base < b.Base; });
    lines.push_back("List of loaded modules:");
    for (const TModuleInfo& module : *modules)
      for (std::string& line : ModuleLines(module)) lines.push_back(std::move(line));
    lines.push_back(DelimiterLine());
  }

  if (!context.FocusChain.empty()) {
    lines.push_back("Active Controls hierarchy:");
    for (const TControlInfo& control : context.FocusChain)
      lines.push_back(control.ClassName + " \"" + control.Name + "\"");
    lines.push_back(DelimiterLine());
  }
}

}  // namespace kelto
