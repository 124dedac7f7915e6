// Our devcon under Wine: runs the real devcon.exe against a device this test registers, and checks what
// Wine's installer really records (shared/WINE.md): InfPath, InfSection and AddReg values in the driver key,
// and the INF copied into the system's INF folder.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/win32/Win32Handle.h"
#include "win/support/TestDevices.h"

namespace {

using kelto::TUniqueHandle;
using ::testing::HasSubstr;
using namespace kelto::test;

struct TRun {
  DWORD ExitCode;
  std::string Output;
  std::string Result;  // what devcon left for the agent beside itself
};

std::string ResultFile() {
  const std::string devcon = WindowsPath(KELTO_DEVCON_PATH);
  return devcon.substr(0, devcon.rfind('\\') + 1) + "devcon.result";
}

TRun RunDevcon(const std::string& arguments) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  const TUniqueHandle reader(readEnd);
  TUniqueHandle writer(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  DeleteFileA(ResultFile().c_str());
  std::string commandLine = "\"" + WindowsPath(KELTO_DEVCON_PATH) + "\" " + arguments;
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    ADD_FAILURE() << "devcon did not start: " << GetLastError();
    return {~0u, "", ""};
  }
  const TUniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
  writer.reset();  // the pipe ends when devcon's copy of the write end closes
  std::string output;
  char buffer[512];
  DWORD read = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0) output.append(buffer, read);
  WaitForSingleObject(process.hProcess, 60000);
  DWORD exitCode = ~0u;
  GetExitCodeProcess(process.hProcess, &exitCode);
  std::ifstream result(ResultFile(), std::ios::binary);
  return {exitCode, output, std::string(std::istreambuf_iterator<char>(result), {})};
}

std::string TempFolder() {
  char path[MAX_PATH];
  GetTempPathA(sizeof path, path);
  std::string folder = std::string(path) + "kelto devcon test\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

std::string WriteFile(const std::string& name, const std::string& text) {
  const std::string path = TempFolder() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string TestInf(const std::string& hardwareId, const std::string& marker) {
  return "[Version]\r\n"
         "Signature=\"$Windows NT$\"\r\n"
         "Class=System\r\n"
         "ClassGuid={4d36e97d-e325-11ce-bfc1-08002be10318}\r\n"
         "Provider=%Kelto%\r\n"
         "DriverVer=05/06/2024,1.2.3.4\r\n"
         "\r\n[Manufacturer]\r\n%Kelto%=KeltoModels,NTamd64,NTx86\r\n"
         "\r\n[KeltoModels.NTamd64]\r\n%DeviceDesc%=KeltoInstall," +
         hardwareId +
         "\r\n"
         "\r\n[KeltoModels.NTx86]\r\n%DeviceDesc%=KeltoInstall," +
         hardwareId +
         "\r\n"
         "\r\n[KeltoInstall]\r\nAddReg=KeltoAddReg\r\n"
         "\r\n[KeltoInstall.Services]\r\nAddService=,2\r\n"
         "\r\n[KeltoAddReg]\r\nHKR,,KeltoMarker,,\"" +
         marker +
         "\"\r\n"
         "\r\n[Strings]\r\nKelto=\"Kelto Test\"\r\nDeviceDesc=\"Kelto Test Device\"\r\n";
}

TEST(Devcon, InstallsTheInfForTheMatchingDevice) {
  const TTestDevice device("KELTOMATCH", "ROOT\\KELTO_MATCH");
  const std::string& instance = device.Id();
  ASSERT_FALSE(instance.empty());
  const std::string inf = WriteFile("kelto_match.inf", TestInf("ROOT\\KELTO_MATCH", "match"));

  // Ids compare without regard to letter case, as Windows compares them.
  const TRun run = RunDevcon("update \"" + inf + "\" \"root\\kelto_match\"");
  EXPECT_EQ(run.ExitCode, 0u) << run.Output;
  EXPECT_THAT(run.Output, HasSubstr("Drivers installed for root\\kelto_match."));
  EXPECT_EQ(run.Result, "installed\t0\tDrivers installed for root\\kelto_match.\n");
  EXPECT_EQ(DriverValue(instance, "InfSection"), "KeltoInstall");
  EXPECT_EQ(DriverValue(instance, "InfPath"), "kelto_match.inf");
  EXPECT_EQ(DriverValue(instance, "KeltoMarker"), "match");
  EXPECT_EQ(DeviceDescription(instance), "Kelto Test Device");
  EXPECT_TRUE(FileExists(SystemInfFolder() + "kelto_match.inf"));
}

TEST(Devcon, MatchesACompatibleId) {
  const TTestDevice device("KELTOCOMPAT", "ROOT\\KELTO_SPECIFIC", "ROOT\\KELTO_FAMILY");
  const std::string& instance = device.Id();
  ASSERT_FALSE(instance.empty());
  const std::string inf = WriteFile("kelto_family.inf", TestInf("ROOT\\KELTO_FAMILY", "family"));
  const TRun run = RunDevcon("update \"" + inf + "\" ROOT\\KELTO_FAMILY");
  EXPECT_EQ(run.ExitCode, 0u) << run.Output;
  EXPECT_EQ(DriverValue(instance, "KeltoMarker"), "family");
}

TEST(Devcon, FailuresChangeNothing) {
  const TTestDevice device("KELTOUNTOUCHED", "ROOT\\KELTO_UNTOUCHED");
  const std::string& instance = device.Id();
  ASSERT_FALSE(instance.empty());
  const struct {
    const char* Name;
    std::string InfName, InfText, HardwareId, Message;
    bool WindowsError;  // a failure of Windows' own, with its code
  } cases[] = {
      {"no matching device", "kelto_nobody.inf", TestInf("ROOT\\KELTO_NOBODY", "nobody"), "ROOT\\KELTO_NOBODY",
       "no present device has the id ROOT\\KELTO_NOBODY", false},
      {"malformed INF", "kelto_malformed.inf", "this is [not an INF\r\n\x01\x02", "ROOT\\KELTO_UNTOUCHED",
       "is not a valid INF file", true},
      {"INF without a driver for the device", "kelto_other.inf", TestInf("ROOT\\KELTO_OTHER", "other"),
       "ROOT\\KELTO_UNTOUCHED", "has no driver for the devices with the id ROOT\\KELTO_UNTOUCHED", false},
      {"missing INF", "", "", "ROOT\\KELTO_UNTOUCHED", "no INF file at", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string inf = c.InfName.empty() ? TempFolder() + "absent.inf" : WriteFile(c.InfName, c.InfText);
    const TRun run = RunDevcon("update \"" + inf + "\" \"" + c.HardwareId + "\"");
    EXPECT_EQ(run.ExitCode, 2u) << run.Output;
    EXPECT_THAT(run.Output, HasSubstr("devcon failed: "));
    EXPECT_THAT(run.Output, HasSubstr(c.Message));
    EXPECT_THAT(run.Result, ::testing::StartsWith("failed\t"));
    EXPECT_EQ(run.Result.rfind("failed\t0\t", 0) != 0, c.WindowsError) << run.Result;
    EXPECT_THAT(run.Result, HasSubstr(c.Message));
    if (!c.InfName.empty()) {
      EXPECT_FALSE(FileExists(SystemInfFolder() + c.InfName));
    }
    EXPECT_EQ(DriverValue(instance, "InfSection"), "");
    EXPECT_EQ(DeviceDescription(instance), "");
  }
}

// Wine's DiRollbackDriver keeps no previous driver, so the previous INF in the system's INF folder is installed again.
TEST(Devcon, RollsADeviceBackToThePreviousInf) {
  const TTestDevice device("KELTOROLL", "ROOT\\KELTO_ROLL");
  const std::string& instance = device.Id();
  ASSERT_FALSE(instance.empty());
  const std::string older = WriteFile("kelto_roll_old.inf", TestInf("ROOT\\KELTO_ROLL", "old"));
  const std::string newer = WriteFile("kelto_roll_new.inf", TestInf("ROOT\\KELTO_ROLL", "new"));
  ASSERT_EQ(RunDevcon("update \"" + older + "\" ROOT\\KELTO_ROLL").ExitCode, 0u);
  ASSERT_EQ(RunDevcon("update \"" + newer + "\" ROOT\\KELTO_ROLL").ExitCode, 0u);
  ASSERT_EQ(DriverValue(instance, "KeltoMarker"), "new");

  const struct {
    const char* Name;
    std::string Arguments;
    std::string Result;
  } failures[] = {
      {"no previous INF", "rollback ROOT\\KELTO_ROLL", "failed\t"},
      {"a path, not a name", "rollback ROOT\\KELTO_ROLL \"" + older + "\"",
       "failed\t0\tthe previous INF must be a file name in the system's INF folder: "},
      {"not in the INF folder", "rollback ROOT\\KELTO_ROLL kelto_never.inf", "failed\t0\tWindows could not roll back "},
      {"no such device", "rollback ROOT\\KELTO_NOBODY kelto_roll_old.inf",
       "failed\t0\tno present device has the id ROOT\\KELTO_NOBODY"},
  };
  for (const auto& c : failures) {
    const TRun run = RunDevcon(c.Arguments);
    EXPECT_EQ(run.ExitCode, 2u) << c.Name;
    EXPECT_THAT(run.Result, ::testing::StartsWith(c.Result)) << c.Name;
    EXPECT_EQ(DriverValue(instance, "KeltoMarker"), "new") << c.Name;
  }

  const TRun run = RunDevcon("rollback ROOT\\KELTO_ROLL kelto_roll_old.inf");
  EXPECT_EQ(run.ExitCode, 0u) << run.Output;
  EXPECT_EQ(run.Result, "installed\t0\tDrivers rolled back for ROOT\\KELTO_ROLL.\n");
  EXPECT_EQ(DriverValue(instance, "KeltoMarker"), "old");
  EXPECT_EQ(DriverValue(instance, "InfPath"), "kelto_roll_old.inf");
}

TEST(Devcon, WrongUsageIsAFailure) {
  const std::string usage =
      "usage: devcon update <inf file> <hardware id> | devcon rollback <hardware id> [<previous INF>]";
  for (const char* arguments : {"", "update onlyone.inf", "install a.inf ROOT\\X", "rollback", "rollback a b c"}) {
    const TRun run = RunDevcon(arguments);
    EXPECT_EQ(run.ExitCode, 2u) << arguments;
    EXPECT_THAT(run.Output, HasSubstr(usage));
    EXPECT_EQ(run.Result, "failed\t0\t" + usage + "\n");
  }
}

}  // namespace
