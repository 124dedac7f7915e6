#include "crashreport/CrashReport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <algorithm>
#include <stdexcept>
#include <thread>

#include "crashreport/ReportText.h"

namespace kelto {
namespace {

using ::testing::ElementsAre;

const std::string kDelimiter(78, '-');

// A facility with two registered threads and a stack for every thread that is asked for.
class TFakeTracking : public IExceptionTracking {
 public:
  std::map<std::uint32_t, TStackList> exceptionStacks;
  std::optional<TStackList> mainTrace = TStackList{{}, {0x401010}};
  std::map<std::uint32_t, TStackList> threadTraces;
  std::optional<std::vector<TModuleInfo>> modules = std::vector<TModuleInfo>{};
  bool memoryFails = false;
  bool lockHeldWhileTracing = true;
  TThreadRegistry registry;

  std::optional<TStackList> ExceptionStack(std::uint32_t id) override {
    auto it = exceptionStacks.find(id);
    return it == exceptionStacks.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<TStackList> TraceCurrentThread() override { return mainTrace; }
  std::optional<TStackList> TraceThread(const TThreadInfo& thread) override {
    // Registering from here would deadlock if the report did not hold the lock, so probe it instead.
    std::thread probe([this] {
      std::unique_lock<std::mutex> lock(registry.Mutex(), std::try_to_lock);
      lockHeldWhileTracing &= !lock.owns_lock();
    });
    probe.join();
    auto it = threadTraces.find(thread.Id);
    return it == threadTraces.end() ? std::nullopt : std::optional(it->second);
  }
  TThreadRegistry& Threads() override { return registry; }
  TLocation Locate(TCodeAddress) override {
    TLocation l;
    l.ModuleName = "KeltoAgent.exe";
    l.ModuleBase = 0x400000;
    return l;
  }
  TProcessorInfo Processor() override { return {"GenuineIntel", "CPU", 1995, {}}; }
  TSystemInfo System() override { return {"Windows 10", "Workstation", 10, 0, 0x4A65, ""}; }
  TMemoryInfo Memory() override {
    if (memoryFails) throw std::runtime_error("The parameter is incorrect");
    return {2048ull << 20, 1024ull << 20};
  }
  TDisplayInfo Display() override { return {1280, 1024, 32}; }
  std::optional<std::vector<TModuleInfo>> Modules() override { return modules; }
  std::string DateTimeText(TTimeStamp) override { return "16.12.2026 10:00:00"; }
};

class CrashReportTest : public ::testing::Test {
 protected:
  TFakeTracking tracking;
  std::vector<std::string> lines;

  void SetUp() override {
    tracking.registry.Register({200, 0, "TRequestThread", "request"});
    tracking.registry.Register({300, 0, "TWorker", ""});
    tracking.threadTraces[200] = {{}, {0x402020}};
    tracking.threadTraces[300] = {{}, {0x403030}};
  }
  std::vector<std::string> Headings() const {
    std::vector<std::string> headings;
    for (size_t i = 0; i < lines.size(); ++i)
      if (i == 0 || lines[i - 1] == kDelimiter) headings.push_back(lines[i]);
    return headings;
  }
};

TEST_F(CrashReportTest, ExceptionOfTheUserInterfaceThreadListsEveryBlockInOrder) {
  tracking.exceptionStacks[100] = {{}, {0x401234, 0x401300}};
  TModuleInfo high, low;
  high.Base = high.HeaderImageBase = 0x7FF00000;
  high.FileName = "C:\\w\\b.dll";
  low.Base = low.HeaderImageBase = 0x400000;
  low.FileName = "C:\\k\\KeltoAgent.exe";
  tracking.modules = {{high, low}};
  CreateReport({100, 100, {{"SysTreeView32", "DeviceTree"}, {"KeltoMainForm", "MainForm"}}}, tracking, lines);

  EXPECT_THAT(Headings(), ElementsAre("Main thread ID = 100", "Exception stack", "Call stack for main thread",
                                      "Call stack for thread 200 000000C8 [TRequestThread] \"request\" \"request\"",
                                      "Call stack for thread 300 0000012C [TWorker] \"\" \"\"",
                                      "System   : Windows 10 Workstation, Version: 10.0, Build: 4A65, \"\"",
                                      "List of loaded modules:", "Active Controls hierarchy:"));
  EXPECT_EQ(lines[1], "Exception thread ID = 100");
  EXPECT_EQ(lines[4], "Stack list, generated 16.12.2026 10:00:00");
  EXPECT_EQ(lines[5], "(00000234){KeltoAgent.exe} [00401234]");
  EXPECT_EQ(lines.back(), kDelimiter);
  EXPECT_EQ(lines[lines.size() - 3], "SysTreeView32 \"DeviceTree\"");
  EXPECT_EQ(lines[lines.size() - 2], "KeltoMainForm \"MainForm\"");
  // Modules by address, lowest first, compared as unsigned numbers.
  const auto modules = std::find(lines.begin(), lines.end(), "List of loaded modules:");
  EXPECT_EQ(modules[1], "[00400000] C:\\k\\KeltoAgent.exe");
  EXPECT_EQ(modules[3], "[7FF00000] C:\\w\\b.dll");
  EXPECT_TRUE(tracking.lockHeldWhileTracing);
}

TEST_F(CrashReportTest, ExceptionOfAnotherThreadLeavesThatThreadOutOfTheOthers) {
  tracking.exceptionStacks[200] = {{}, {0x402000}};
  CreateReport({100, 200, {}}, tracking, lines);
  EXPECT_EQ(lines[0], "Main thread ID = 100");
  EXPECT_EQ(lines[1], "Exception thread ID = 200");
  EXPECT_THAT(Headings(), ElementsAre("Main thread ID = 100", "Exception stack", "Call stack for main thread",
                                      "Call stack for thread 300 0000012C [TWorker] \"\" \"\"",
                                      "System   : Windows 10 Workstation, Version: 10.0, Build: 4A65, \"\"",
                                      "List of loaded modules:"));
}

TEST_F(CrashReportTest, BlocksWithoutTheirFactsAreLeftOutWithTheirDelimiters) {
  tracking.mainTrace.reset();
  tracking.threadTraces.erase(300);
  tracking.modules.reset();
  CreateReport({100, 100, {}}, tracking, lines);
  EXPECT_THAT(Headings(), ElementsAre("Main thread ID = 100",
                                      "Call stack for thread 200 000000C8 [TRequestThread] \"request\" \"request\"",
                                      "System   : Windows 10 Workstation, Version: 10.0, Build: 4A65, \"\""));
  EXPECT_THAT(std::vector<std::string>(lines.end() - 6, lines.end()),
              ElementsAre(kDelimiter, "System   : Windows 10 Workstation, Version: 10.0, Build: 4A65, \"\"",
                          "Processor: GenuineIntel, CPU, 2000 MHz", "Memory: 2048; free 1024",
                          "Display  : 1280x1024 pixels, 32 bpp", kDelimiter));
}

TEST_F(CrashReportTest, AMemoryFailureEndsTheReportWhereItHappened) {
  tracking.memoryFails = true;
  EXPECT_THROW(CreateReport({100, 100, {{"Button", "OK"}}}, tracking, lines), std::runtime_error);
  EXPECT_EQ(lines.back(), "Processor: GenuineIntel, CPU, 2000 MHz");
  // The registry is usable again afterwards.
  EXPECT_TRUE(std::unique_lock<std::mutex>(tracking.registry.Mutex(), std::try_to_lock).owns_lock());
}

}  // namespace
}  // namespace kelto
