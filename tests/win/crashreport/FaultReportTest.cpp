#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <cstdio>
#include <ostream>

#include "crashreport/CrashDialogModel.h"
#include "crashreport/CrashLogFiles.h"
#include "platform/win32/crashreport/Win32CrashHandler.h"
#include "win/support/DialogDriver.h"
#include "support/TestFolder.h"

namespace kelto {
namespace {

using ::testing::HasSubstr;

// A path the build passes (a Linux path) as Wine sees it: the Unix root is drive Z:.
std::string WinePath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Longer than the fault handler gives a report (a minute) and than a loaded machine takes to start Wine.
constexpr DWORD kProbeDeadlineMs = 120000;

// One run of the crash probe, kept whole for the failure message: how it ended, what it wrote, its crash log.
struct TProbeRun {
  bool Ended = false;
  DWORD ExitCode = STILL_ACTIVE;
  std::string Output;
  std::string Log;
};

std::ostream& operator<<(std::ostream& out, const TProbeRun& run) {
  out << "\n--- the probe " << (run.Ended ? "ended" : "did not end in time and was ended");
  char code[16];
  std::snprintf(code, sizeof code, "%08lX", run.ExitCode);
  return out << ", exit code " << code << "; its output:\n" << run.Output << "\n--- its crash log:\n" << run.Log;
}

// Runs exe (a copy of the probe) with the arguments, its standard output and error into a file beside it.
TProbeRun RunProbe(const std::string& exe, const std::string& arguments) {
  TProbeRun run;
  const TCrashLogFiles files = CrashLogFilesOf(exe);
  DeleteFileA(files.Log.c_str());
  DeleteFileA(files.Pending.c_str());
  const std::string outputPath = exe + ".output.txt";
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE output = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = output;
  PROCESS_INFORMATION process{};
  std::string command = "\"" + exe + "\" " + arguments;
  if (CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    run.Ended = WaitForSingleObject(process.hProcess, kProbeDeadlineMs) == WAIT_OBJECT_0;
    if (!run.Ended) {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, 10000);
    }
    GetExitCodeProcess(process.hProcess, &run.ExitCode);
    CloseHandle(process.hProcess);
  } else {
    run.Output = "CreateProcess failed with error " + std::to_string(GetLastError());
  }
  CloseHandle(output);
  run.Output += Read(outputPath);
  run.Log = Read(files.Log);
  return run;
}

// The first frame of the exception's stack in a crash log.
std::string FirstFrame(const std::string& log) {
  const size_t stack = log.find("\r\nException stack\r\n");
  if (stack == std::string::npos) return "(no exception stack)";
  const size_t frame = log.find("\r\n", log.find("Stack list, generated", stack)) + 2;
  return log.substr(frame, log.find("\r\n", frame) - frame);
}

// The probe, as linked (with its address table) and as shipped (stripped, with the table made for the stripped copy),
// copied into a folder of the test's own, where it writes its crash log.
class FaultProbeTest : public ::testing::Test {
 protected:
  static std::string CopyInto(const test::TTestFolder& folder, const std::string& exe, bool withTable) {
    const std::string copy = folder.Text() + "crash_probe.exe";
    EXPECT_TRUE(CopyFileA(exe.c_str(), copy.c_str(), FALSE)) << exe;
    const std::string table = exe.substr(0, exe.size() - 4) + ".sym";
    if (withTable) {
      EXPECT_TRUE(CopyFileA(table.c_str(), (folder.Text() + "crash_probe.sym").c_str(), FALSE)) << table;
    }
    return copy;
  }
  const test::TTestFolder linked_{"kelto-probe-linked-"};
  const std::string linkedProbe_ = CopyInto(linked_, WinePath(KELTO_LINKED_PROBE), true);
};

// Each fault ends the probe with its code, after the report has been written to the crash log and kept for the
// next start; the report names the code and the faulting function, on whichever thread it happened.
TEST_F(FaultProbeTest, EachHardwareFaultLeavesAReportNamingItsCodeAndFunction) {
  const struct {
    const char* arguments;
    DWORD code;
    const char* className;
    const char* function;
  } cases[] = {
      {"write-null", EXCEPTION_ACCESS_VIOLATION, "EAccessViolation", "WriteThroughNull"},
      {"write-null worker", EXCEPTION_ACCESS_VIOLATION, "EAccessViolation", "WriteThroughNull"},
      {"stack-overflow", EXCEPTION_STACK_OVERFLOW, "EStackOverflow", "RecurseWithoutEnd"},
      {"divide-by-zero", EXCEPTION_INT_DIVIDE_BY_ZERO, "EDivByZero", "DivideByZero"},
      {"illegal-instruction worker", EXCEPTION_ILLEGAL_INSTRUCTION, "EIllegalInstruction",
       "ExecuteAnIllegalInstruction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const TProbeRun run = RunProbe(linkedProbe_, c.arguments);
    ASSERT_TRUE(run.Ended && run.ExitCode == c.code) << run;

    const std::string& log = run.Log;
    char code[16];
    std::snprintf(code, sizeof code, "%08lX", c.code);
    EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF") << run;
    EXPECT_THAT(log, HasSubstr(std::string("\r\nException class: ") + c.className + "\r\n"));
    EXPECT_THAT(log, HasSubstr(std::string("(exception code ") + code + ") at address "));
    EXPECT_THAT(log, HasSubstr("in module 'crash_probe.exe' (offset "));
    EXPECT_THAT(FirstFrame(log), HasSubstr(c.function)) << run;
    const bool worker = std::string(c.arguments).find("worker") != std::string::npos;
    EXPECT_EQ(log.find("Thread: ") != std::string::npos, worker);
    if (worker) {
      EXPECT_THAT(log, HasSubstr("Call stack for main thread"));
    }
    // The next start shows the same report.
    const std::string pending = Read(CrashLogFilesOf(linkedProbe_).Pending);
    EXPECT_THAT(pending, HasSubstr(std::string("Exception class: ") + c.className));
    if (const size_t found = pending.find("Exception class"); found != std::string::npos) {
      EXPECT_THAT(log, HasSubstr(pending.substr(found, 200)));
    }
  }
}

// The stripped copy carries neither DWARF nor symbols, so DbgHelp has nothing to read: the faulting function's name
// and line come from the address table beside it, which names the stripped copy.
TEST_F(FaultProbeTest, TheStrippedCopyThatShipsNamesTheFaultingFunctionFromItsAddressTable) {
  const std::string shipped = WinePath(KELTO_SHIPPED_PROBE);
  const std::string image = Read(shipped);
  ASSERT_GT(image.size(), 0x100u);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image.data() + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.NumberOfSymbols, 0u);
  EXPECT_LT(image.size() * 2, Read(WinePath(KELTO_LINKED_PROBE)).size()) << "the DWARF is gone";

  const test::TTestFolder withTable("kelto-probe-table-"), withoutTable("kelto-probe-bare-");
  const TProbeRun named = RunProbe(CopyInto(withTable, shipped, true), "write-null");
  ASSERT_TRUE(named.Ended && named.ExitCode == static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)) << named;
  EXPECT_THAT(FirstFrame(named.Log), HasSubstr("WriteThroughNull")) << named;
  EXPECT_THAT(FirstFrame(named.Log), HasSubstr("\"CrashProbe.cpp\""));

  const TProbeRun bare = RunProbe(CopyInto(withoutTable, shipped, false), "write-null");
  ASSERT_TRUE(bare.Ended) << bare;
  EXPECT_THAT(FirstFrame(bare.Log), ::testing::Not(HasSubstr("WriteThroughNull"))) << "named without the table";
}

TEST(FaultReportTest, NextStartShowsTheEarlierReportOnceInTheCrashDialog) {
  test::TWatchdog watchdog(60000);
  char path[MAX_PATH * 2] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  const TCrashLogFiles files = CrashLogFilesOf(path);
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
