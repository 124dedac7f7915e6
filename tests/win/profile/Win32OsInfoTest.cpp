// "osInfo" from the real system calls. Wine answers each program with the Windows version configured for its
// executable name (HKCU\Software\Wine\AppDefaults\<name>\Version), so this test binary runs itself again under each
// configured version, as a program without a Windows 8.1 manifest, and compares that run's "osVersion" and "osInfo".
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "support/TestFolder.h"
#include "platform/win32/profile/Win32SystemInfo.h"
#include "profile/HostFacts.h"
#include "unit/profile/Members.h"

namespace kelto {
namespace {

using testing_members::Member;
using testing_members::MembersOf;
using testing_members::ValueOf;

constexpr char kReportVariable[] = "KELTO_OS_INFO_REPORT";

// The real system without IsWow64Process2, as Windows before 10 1511 is: the architecture comes from
// GetNativeSystemInfo.
class TWithoutIsWow64Process2 : public win32::TWin32SystemInfo {
 public:
  bool IsWow64Process2(std::uint16_t&, std::uint16_t&) override { return false; }
};

std::string ExecutablePath() {
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

// HKCU\Software\Wine\AppDefaults\<this executable>\Version for as long as it lives.
class TConfiguredVersion {
 public:
  explicit TConfiguredVersion(const std::string& version) {
    const std::string path = ExecutablePath();
    key_ = "Software\\Wine\\AppDefaults\\" + path.substr(path.find_last_of('\\') + 1);
    RegSetKeyValueA(HKEY_CURRENT_USER, key_.c_str(), "Version", REG_SZ, version.c_str(),
                    static_cast<DWORD>(version.size() + 1));
  }
  ~TConfiguredVersion() { RegDeleteTreeA(HKEY_CURRENT_USER, key_.c_str()); }
  TConfiguredVersion(const TConfiguredVersion&) = delete;
  TConfiguredVersion& operator=(const TConfiguredVersion&) = delete;

 private:
  std::string key_;
};

// Runs this binary's child test with the report path in its environment; the report's "name=type:text" lines.
std::map<std::string, std::string> ChildReport(const std::string& reportPath) {
  SetEnvironmentVariableA(kReportVariable, reportPath.c_str());
  std::string command = "\"" + ExecutablePath() + "\" --gtest_filter=Win32OsInfoChild.*";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableA(kReportVariable, nullptr);
  if (!started) return {};
  WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::map<std::string, std::string> report;
  std::ifstream file(reportPath);
  for (std::string line; std::getline(file, line);)
    if (const auto eq = line.find('='); eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
  return report;
}

// The child: writes its "osVersion" and the members of its "osInfo" to the file the parent names.
TEST(Win32OsInfoChild, WritesTheMembersOfThisProcess) {
  const char* reportPath = std::getenv(kReportVariable);
  if (reportPath == nullptr) GTEST_SKIP() << "run by Win32OsInfo.EachConfiguredWindowsVersion only";
  win32::TWin32SystemInfo system;
  XmlDocument document;
  XmlElement& Struct = document.SetDocumentElement("struct");
  AddOSVersion(Struct, system);
  AddOSInfo(Struct, system);
  std::ofstream report(reportPath);
  for (const Member& m : MembersOf(Struct)) report << m.Name << "=" << m.Type << ":" << m.Text << "\n";
  for (const Member& m : MembersOf(ValueOf(Struct, "osInfo")))
    report << m.Name << "=" << m.Type << ":" << m.Text << "\n";
}

TEST(Win32OsInfo, EachConfiguredWindowsVersion) {
  test::TTestFolder folder("kelto-os-info-");
  struct Case {
    const char* configured;
    const char* osVersion;  // what GetVersionExA lets the agent say
    const char* major;
    const char* minor;
    const char* build;  // empty: checked below, Wine's own Windows 10 build
    const char* productType;
  } cases[] = {
      // Wine 8 gives its "win7" setting the server product type (and "win2008r2" the workstation one); both calls
      // agree on it.
      {"win7", "W2k8R2x64", "6", "1", "7601", "3"},
      {"win81", "W8x64", "6", "3", "9600", "1"},  // GetVersionExA stops at 6.2 without a Windows 8.1 manifest
      {"win10", "W8x64", "10", "0", "", "1"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> report;
    {
      TConfiguredVersion configured(c.configured);
      report = ChildReport(folder.Text() + c.configured + ".txt");
    }
    ASSERT_FALSE(report.empty()) << c.configured;
    std::ostringstream shown;
    for (const auto& [name, value] : report) shown << " " << name << "=" << value;
    std::cout << "Wine configured as " << c.configured << ":" << shown.str() << "\n";
    EXPECT_EQ(report["osVersion"], std::string("string:") + c.osVersion) << c.configured;
    EXPECT_EQ(report["osInfo"], "struct:") << c.configured;
    EXPECT_EQ(report["majorVersion"], std::string("i4:") + c.major) << c.configured;
    EXPECT_EQ(report["minorVersion"], std::string("i4:") + c.minor) << c.configured;
    if (*c.build != '\0') {
      EXPECT_EQ(report["buildNumber"], std::string("i4:") + c.build) << c.configured;
    } else {
      ASSERT_EQ(report["buildNumber"].rfind("i4:", 0), 0u) << c.configured;
      EXPECT_GE(std::stoul(report["buildNumber"].substr(3)), 10240u) << c.configured;  // Windows 10's first build
    }
    EXPECT_EQ(report["productType"], std::string("i4:") + c.productType) << c.configured;
    EXPECT_EQ(report["suiteMask"], "i4:256") << c.configured;           // VER_SUITE_SINGLEUSERTS
    EXPECT_EQ(report["architecture"], "string:amd64") << c.configured;  // 64-bit Wine on x86-64
  }
}

TEST(Win32OsInfo, NativeArchitectureFromEitherCall) {
  win32::TWin32SystemInfo system;
  std::uint16_t processMachine = 0xFFFF, nativeMachine = 0;
  ASSERT_TRUE(system.IsWow64Process2(processMachine, nativeMachine));
  EXPECT_EQ(processMachine, 0);  // a 64-bit process is not emulated
  EXPECT_EQ(nativeMachine, kImageFileMachineAmd64);
  EXPECT_EQ(GetNativeArchitecture(system), "amd64");
  TWithoutIsWow64Process2 older;
  EXPECT_EQ(older.GetNativeProcessorArchitecture(), kProcessorArchitectureAmd64);
  EXPECT_EQ(GetNativeArchitecture(older), "amd64");
}

}  // namespace
}  // namespace kelto
