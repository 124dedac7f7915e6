// The Win32 adapters of the workflow ports, for real: tool runs through the shell, the carried resources of
// this executable, and the restart's privilege step.

#include <windows.h>

#include <tlhelp32.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/win32/Win32Handle.h"
#include "platform/win32/workflow/Win32FileHolder.h"
#include "platform/win32/workflow/Win32FolderFiles.h"
#include "platform/win32/workflow/Win32ProcessRunner.h"
#include "platform/win32/workflow/Win32Rebooter.h"
#include "platform/win32/workflow/Win32ToolResources.h"
#include "ports/KeltoException.h"
#include "contract/PackageStatement.h"
#include "win/support/TestDevices.h"
#include "support/TestFiles.h"

namespace kelto {
namespace {

using test::ReadFile;

using namespace kelto::test;

// Gives "<temp>\name\" under the user's temp path. CreateDirectoryA failing on an existing folder
// is ignored, so repeated runs reuse the folder and whatever was left in it.
std::string TestFolder(const char* name) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string folder = std::string(temp) + name + "\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

// Walks a Toolhelp snapshot of all processes and compares each executable name case-insensitively.
// It proves that a killed tool does not linger.
bool ProcessRunning(const char* exeName) {
  const TUniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot.get(), &entry); more; more = Process32Next(snapshot.get(), &entry))
    if (lstrcmpiA(entry.szExeFile, exeName) == 0) return true;
  return false;
}

TEST(Win32ProcessRunner, RunsTheSystemsCommandInterpreterInTheGivenFolderWhateverComspecSays) {
  const std::string folder = TestFolder("kelto runner test");
  win32::TWin32ProcessRunner runner;
  char comspec[MAX_PATH] = {};
  // Saved so the real value can be put back after the loop and later tests see an unchanged
  // environment.
  GetEnvironmentVariableA("COMSPEC", comspec, MAX_PATH);
  // A user's own COMSPEC (HKCU\Environment) reaches the elevated agent: it must not choose the program.
  for (const std::string& named : {std::string(comspec), WindowsPath(KELTO_HANGING_TOOL)}) {
    // The second pass points COMSPEC at the hanging tool. If the runner took %comspec% from the
    // environment, that pass would start the hanging tool, which is killed at the 20 s limit,
    // instead of ending and writing the marker.
    SetEnvironmentVariableA("COMSPEC", named.c_str());
    // Deleted first, so a marker from an earlier pass or run cannot satisfy the check.
    DeleteFileA((folder + "marker.txt").c_str());
    EXPECT_EQ(runner.RunHidden("%comspec%", "/c echo ran> marker.txt", folder, 20000, "").Outcome, TRunOutcome::Ended)
        << named;
    EXPECT_THAT(ReadFile(folder + "marker.txt"), ::testing::StartsWith("ran")) << named;
  }
  SetEnvironmentVariableA("COMSPEC", comspec);
}

TEST(Win32ProcessRunner, EndsAToolThatOutlastsItsTimeLimit) {
  win32::TWin32ProcessRunner runner;
  const ULONGLONG start = GetTickCount64();
  const TRunResult result =
      runner.RunHidden(WindowsPath(KELTO_HANGING_TOOL), "", TestFolder("kelto runner test"), 1500, "");
  EXPECT_EQ(result.Outcome, TRunOutcome::Killed);
  EXPECT_EQ(result.ExitCode, 255u);
  const ULONGLONG elapsed = GetTickCount64() - start;
  EXPECT_GE(elapsed, 1400u);
  EXPECT_LT(elapsed, 30000u);
  EXPECT_FALSE(ProcessRunning("HangingTool.exe"));
}

// The 300000 ms limit would make a run that waited for its timeout take five minutes, so returning
// NotStarted at once shows the failed start is detected immediately.
TEST(Win32ProcessRunner, AProgramThatCannotStartReturnsAtOnce) {
  win32::TWin32ProcessRunner runner;
  EXPECT_EQ(runner.RunHidden("C:\\no such folder\\tool.exe", "x", "C:\\", 300000, "").Outcome, TRunOutcome::NotStarted);
}

TEST(Win32ProcessRunner, HandsOnTheExitCodeAndTheReportOfThisRunOnly) {
  const std::string folder = TestFolder("kelto runner report");
  const std::string report = folder + "tool.result";
  win32::TWin32ProcessRunner runner;
  const struct {
    const char* Name;
    std::string Command;
    std::uint32_t ExitCode;
    std::string ReportStart;
    size_t ReportSize;
  } cases[] = {
      // cmd keeps the space before "&" in what it echoes
      {"a report and an exit code", "/c echo failed 5 access> tool.result & exit 2", 2, "failed 5 access \r\n", 18},
      {"no report: a stale one does not count", "/c exit 0", 0, "", 0},
      {"a report longer than the limit is cut", "/c for /l %i in (1,1,400) do @echo 0123456789ABCDEF>> tool.result", 0,
       "0123456789ABCDEF\r\n", kMaxToolReportSize},
  };
  for (const auto& c : cases) {
    // A stale report is planted before each case, so the runner must tell this run's report from
    // an older file. The "exit 0" case expects an empty report even though the stale file was
    // there beforehand.
    std::ofstream(report) << "stale report";
    const TRunResult result = runner.RunHidden("%comspec%", c.Command, folder, 60000, report);
    EXPECT_EQ(result.Outcome, TRunOutcome::Ended) << c.Name;
    EXPECT_EQ(result.ExitCode, c.ExitCode) << c.Name;
    EXPECT_EQ(result.Report.size(), c.ReportSize) << c.Name;
    // Only the start is compared. The long case writes 400 lines of 18 bytes (7200 bytes) and
    // expects exactly kMaxToolReportSize bytes beginning with the first line, so the head of the
    // file is what is kept.
    EXPECT_EQ(result.Report.substr(0, c.ReportStart.size()), c.ReportStart) << c.Name;
    EXPECT_EQ(GetFileAttributesA(report.c_str()), INVALID_FILE_ATTRIBUTES) << c.Name << ": the report is removed";
  }
}

// Reads the COFF machine field of a PE image. The 32-bit value at 0x3C is the offset of the
// "PE\0\0" signature, and the 16-bit machine value sits 4 bytes after it. An image that is too
// short or lacks either signature gives 0, which equals no machine constant.
std::uint16_t PeMachine(std::string_view image) {
  if (image.size() < 0x40 || image.substr(0, 2) != "MZ") return 0;
  const std::uint32_t header = *reinterpret_cast<const std::uint32_t*>(image.data() + 0x3C);
  if (image.size() < header + 6 || image.substr(header, 4) != std::string_view("PE\0\0", 4)) return 0;
  return *reinterpret_cast<const std::uint16_t*>(image.data() + header + 4);
}

TEST(Win32FileHolder, HashesAPackageThatNobodyMayWriteRenameOrDeleteWhileHeldButSevenZipMayRead) {
  const std::string folder = TestFolder("kelto held file");
  const std::string archive = folder + "0.zip";
  ASSERT_TRUE(CopyFileA(KELTO_TEST_ZIP, archive.c_str(), FALSE));
  win32::TWin32FileHolder holder;
  {
    const std::unique_ptr<THeldFile> held = holder.HoldAndHash(archive);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->Size, ReadFile(KELTO_TEST_ZIP).size());

    // The writer asks for every share mode. Its refusal therefore comes from the sharing of the
    // held handle, not from the writer's own request. Delete and rename are refused the same way.
    const TUniqueHandle writer(CreateFileA(archive.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer) << "opened for writing while held";
    EXPECT_FALSE(DeleteFileA(archive.c_str()));
    EXPECT_FALSE(MoveFileA(archive.c_str(), (folder + "moved.zip").c_str()));

    // The archiver reads the file it was checked as, through its own handle, while ours is held.
    win32::TWin32ProcessRunner runner;
    const std::string sevenZip = std::string(KELTO_7ZIP_DIR) + "\\7z.exe";
    const TRunResult unpacked =
        runner.RunHidden(sevenZip, "x \"" + archive + "\" -y -o\"" + folder + "out\\\"", folder, 60000, "");
    EXPECT_EQ(unpacked.Outcome, TRunOutcome::Ended);
    EXPECT_EQ(unpacked.ExitCode, 0u);
    EXPECT_EQ(GetFileAttributesA((folder + "out\\drivers\\kelto_zip.inf").c_str()) != INVALID_FILE_ATTRIBUTES, true);
  }
  // Leaving the block destroys the held file and releases its handle, so deletion now succeeds.
  // Asking to hold the missing file then gives null.
  EXPECT_TRUE(DeleteFileA(archive.c_str())) << "released with the holder's result";
  EXPECT_EQ(holder.HoldAndHash(archive), nullptr);
}

TEST(Win32FileHolder, TheDigestIsSha256OfTheWholeFile) {
  const std::string path = TestFolder("kelto held file") + "abc.bin";
  std::ofstream(path, std::ios::binary) << "abc";
  const std::unique_ptr<THeldFile> held = win32::TWin32FileHolder().HoldAndHash(path);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Size, 3u);
  // FIPS 180-2's example.
  EXPECT_EQ(BytesToHex(held->Sha256), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Win32FolderFiles, FindsTheFilesEndingInASuffixAndNoOthers) {
  const std::string folder = TestFolder("kelto leftovers");
  for (const char* name : {"Keltoagent.exe.tmp", "helper.DLL.TMP", "a.tmpx", "notes.txt"})
    std::ofstream(folder + name) << "x";
  CreateDirectoryA((folder + "dir.tmp").c_str(), nullptr);
  // Both ".tmp" files match, including "helper.DLL.TMP", so the suffix test ignores case.
  // "a.tmpx", "notes.txt" and the directory "dir.tmp" must not appear. Sorting makes the
  // comparison independent of enumeration order, and full paths are expected.
  std::vector<std::string> found = win32::TWin32FolderFiles().FilesEndingWith(folder, ".tmp");
  std::sort(found.begin(), found.end());
  EXPECT_THAT(found, ::testing::ElementsAre(folder + "Keltoagent.exe.tmp", folder + "helper.DLL.TMP"));
}

// Each named resource must be byte-identical to its file on disk. The PE machine field tells the
// 32-bit devcon build from the 64-bit one, and an unknown name must throw.
TEST(Win32ToolResources, CarriesSevenZipAndBothDevconBuilds) {
  win32::TWin32ToolResources tools;
  const std::string sevenZip = WindowsPath(KELTO_7ZIP_DIR);
  EXPECT_EQ(tools.Tool("7Z_EXE"), ReadFile(sevenZip + "\\7z.exe"));
  EXPECT_EQ(tools.Tool("7Z_DLL"), ReadFile(sevenZip + "\\7z.dll"));
  EXPECT_EQ(PeMachine(tools.Tool("7Z_EXE")), IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(PeMachine(tools.Tool("DEVCON32")), IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(PeMachine(tools.Tool("DEVCON64")), IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(tools.Tool("DEVCON64"), ReadFile(WindowsPath(KELTO_DEVCON64)));
  EXPECT_THROW(tools.Tool("DEVCON16"), EKeltoException);
}

bool ShutdownPrivilegeEnabled() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  const TUniqueHandle token(raw);
  LUID shutdown;
  LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &shutdown);
  DWORD size = 0;
  // The first call, with no buffer, only reports the needed size, and the second fills the buffer.
  // LUID has no equality operator, so both halves are compared. A privilege missing from the token
  // counts as not enabled.
  GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), size, &size)) return false;
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
    if (privileges->Privileges[i].Luid.LowPart == shutdown.LowPart &&
        privileges->Privileges[i].Luid.HighPart == shutdown.HighPart)
      return (privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
  return false;
}

TEST(Win32Rebooter, EnablesTheShutdownPrivilegeThenAsksForARestart) {
  std::vector<std::pair<UINT, DWORD>> calls;
  bool enabledAtCall = false;
  // The lambda receives the flags and reason the rebooter passes on. Checking the privilege inside
  // it shows the enabling step ran before the request. Returning TRUE reports that the request
  // succeeded.
  win32::TWin32Rebooter rebooter([&](UINT flags, DWORD reason) {
    enabledAtCall = ShutdownPrivilegeEnabled();
    calls.emplace_back(flags, reason);
    return TRUE;
  });
  rebooter.Reboot();
  ASSERT_EQ(calls.size(), 1u);
  // Exactly one request is expected, with EWX_REBOOT | EWX_FORCEIFHUNG and reason 0.
  EXPECT_EQ(calls[0].first, static_cast<UINT>(EWX_REBOOT | EWX_FORCEIFHUNG));
  EXPECT_EQ(calls[0].second, 0u);
  EXPECT_TRUE(enabledAtCall);
}

}  // namespace
}  // namespace kelto
