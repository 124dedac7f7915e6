#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "crashreport/CrashDialogModel.h"
#include "crashreport/CrashLogFiles.h"
#include "platform/win32/crashreport/Win32CrashHandler.h"
#include "win/support/DialogDriver.h"

namespace kelto {
namespace {

using ::testing::HasSubstr;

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

TCrashLogFiles Files() {
  char path[MAX_PATH * 2] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  return CrashLogFilesOf(path);
}

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The handler is installed for the whole test program (CrashDialogTest.cpp), so in the death test's child too.
void FaultOnTheUiThread(void (*fault)()) {
  fault();
}

void FaultOnAWorkerThread(void (*fault)()) {
  std::thread(fault).join();
}

// Each fault ends the process with its code, after the report has been written to the crash log and kept for the
// next start; the report names the code and the faulting function, on whichever thread it happened.
TEST(FaultReportDeathTest, EachHardwareFaultLeavesAReportNamingItsCodeAndFunction) {
  test::TWatchdog watchdog(150000);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    void (*fault)();
    bool worker;
    DWORD code;
    const char* className;
    const char* function;
  } cases[] = {
      {"access violation, UI thread", WriteThroughNull, false, EXCEPTION_ACCESS_VIOLATION, "EAccessViolation",
       "WriteThroughNull"},
      {"access violation, worker thread", WriteThroughNull, true, EXCEPTION_ACCESS_VIOLATION, "EAccessViolation",
       "WriteThroughNull"},
      {"stack overflow", OverflowTheStack, false, EXCEPTION_STACK_OVERFLOW, "EStackOverflow", "RecurseWithoutEnd"},
      {"divide by zero", DivideByZero, false, EXCEPTION_INT_DIVIDE_BY_ZERO, "EDivByZero", "DivideByZero"},
      {"illegal instruction", ExecuteAnIllegalInstruction, true, EXCEPTION_ILLEGAL_INSTRUCTION, "EIllegalInstruction",
       "ExecuteAnIllegalInstruction"},
  };
  const TCrashLogFiles files = Files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA(files.Log.c_str());
    DeleteFileA(files.Pending.c_str());
    if (c.worker) {
      EXPECT_EXIT(FaultOnAWorkerThread(c.fault), testing::ExitedWithCode(static_cast<int>(c.code)), "");
    } else {
      EXPECT_EXIT(FaultOnTheUiThread(c.fault), testing::ExitedWithCode(static_cast<int>(c.code)), "");
    }

    const std::string log = Read(files.Log);
    char code[16];
    std::snprintf(code, sizeof code, "%08lX", c.code);
    EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_THAT(log, HasSubstr(std::string("\r\nException class: ") + c.className + "\r\n"));
    EXPECT_THAT(log, HasSubstr(std::string("(exception code ") + code + ") at address "));
    EXPECT_THAT(log, HasSubstr("in module 'crashreport_win_tests.exe' (offset "));
    // The faulting function is the first frame of the exception's stack. (No ASSERT in this loop: the death test's
    // child runs the loop too, and must reach its own case.)
    const size_t stack = log.find("\r\nException stack\r\n");
    EXPECT_NE(stack, std::string::npos) << log;
    if (stack != std::string::npos) {
      const size_t firstFrame = log.find("\r\n", log.find("Stack list, generated", stack)) + 2;
      EXPECT_THAT(log.substr(firstFrame, log.find("\r\n", firstFrame) - firstFrame), HasSubstr(c.function)) << log;
    }
    EXPECT_EQ(log.find("Thread: ") != std::string::npos, c.worker);
    if (c.worker) {
      EXPECT_THAT(log, HasSubstr("Call stack for main thread"));
    }
    // The next start shows the same report.
    const std::string pending = Read(files.Pending);
    EXPECT_THAT(pending, HasSubstr(std::string("Exception class: ") + c.className));
    if (const size_t found = pending.find("Exception class"); found != std::string::npos) {
      EXPECT_THAT(log, HasSubstr(pending.substr(found, 200)));
    }
  }
  DeleteFileA(files.Log.c_str());
  DeleteFileA(files.Pending.c_str());
}

TEST(FaultReportTest, NextStartShowsTheEarlierReportOnceInTheCrashDialog) {
  test::TWatchdog watchdog(60000);
  const TCrashLogFiles files = Files();
  std::ofstream(files.Pending, std::ios::binary) << "Explanation\r\n\r\nException class: EStackOverflow\r\n";
  std::string explanation, details;
  bool sendEnabled = false;
  {
    test::TDialogDriver driver([&](HWND dialog) {
      explanation = test::TextOf(GetDlgItem(dialog, win32::kTextMemoId));
      details = test::TextOf(GetDlgItem(dialog, win32::kDetailsMemoId));
      sendEnabled = IsWindowEnabled(GetDlgItem(dialog, win32::kSendBtnId));
      test::Click(dialog, IDOK);
    });
    ShowEarlierCrash();
  }
  EXPECT_EQ(explanation, kClosedUnexpectedly);
  EXPECT_EQ(details, "Explanation\r\n\r\nException class: EStackOverflow\r\n");
  EXPECT_TRUE(sendEnabled);
  EXPECT_EQ(GetFileAttributesA(files.Pending.c_str()), INVALID_FILE_ATTRIBUTES);

  explanation.clear();
  ShowEarlierCrash();  // nothing left: no dialog
  EXPECT_EQ(explanation, "");
}

}  // namespace
}  // namespace kelto
