// The real installer (KeltoAgentSetup.exe of this build) under Wine, as a software distribution tool runs it: silent
// install, the agent started the way Windows starts it at logon, silent uninstall with the agent still running.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "platform/win32/app/Win32LogonTask.h"
#include "win/app/WineSupport.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;

constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KeltoAgent";
constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kSettingsKey[] = "Software\\Kelto\\KeltoAgent";
constexpr char kMainWindowClass[] = "KeltoAgentMainWindow";
// The uninstall entry is in the 32-bit registry view, where the 32-bit agent finds it, whatever the build's
// architecture.
constexpr REGSAM kInstallerView = KEY_WOW64_32KEY;

// A path of this build (Linux) as Wine sees it (drive Z:).
std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string KnownFolder(int csidl) {
  char path[MAX_PATH] = {};
  SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

std::string VendorFolder() {
  return KnownFolder(CSIDL_PROGRAM_FILES) + "\\Kelto";
}
std::string InstallFolder() {
  return VendorFolder() + "\\Agent";
}
std::string Shortcut() {
  return KnownFolder(CSIDL_COMMON_PROGRAMS) + "\\Kelto Agent.lnk";
}
std::string WorkingFolder() {
  char temp[MAX_PATH + 1] = {};
  GetTempPathA(MAX_PATH, temp);
  return std::string(temp) + "Keltoagent";
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::string> ReadString(HKEY root, const char* path, const char* name, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return std::nullopt;
  char data[1024] = {};
  DWORD size = sizeof data - 1;
  DWORD type = REG_NONE;
  const LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::string(data);
}

bool KeyExists(HKEY root, const char* path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void SetAutorun(DWORD on) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "Autorun", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  RegCloseKey(key);
}

// A process started from a whole command line, as Windows starts the Run entry and distribution tools the setup.
class Process {
 public:
  explicit Process(std::string commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_)) {
      CloseHandle(info_.hThread);
    } else {
      info_.hProcess = nullptr;
    }
  }
  ~Process() {
    if (!info_.hProcess) return;
    if (!Ended(0)) TerminateProcess(info_.hProcess, 1);
    CloseHandle(info_.hProcess);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return info_.hProcess != nullptr; }
  DWORD Id() const { return info_.dwProcessId; }
  bool Ended(DWORD milliseconds) const { return WaitForSingleObject(info_.hProcess, milliseconds) == WAIT_OBJECT_0; }
  DWORD ExitCode() const {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }
  std::string Image() const {
    char path[MAX_PATH] = {};
    DWORD size = sizeof path;
    QueryFullProcessImageNameA(info_.hProcess, 0, path, &size);
    return std::string(path, size);
  }

 private:
  PROCESS_INFORMATION info_{};
};

// Runs a setup or uninstaller to its end; returns its exit code.
DWORD RunToEnd(const std::string& commandLine) {
  Process process(commandLine);
  if (!process.Started()) return GetLastError();
  if (!process.Ended(120000)) return STILL_ACTIVE;
  return process.ExitCode();
}

// The uninstaller runs on from a copy of itself in the temporary folder: done when its last step has removed the
// vendor folder.
bool UninstallSilently() {
  const auto quiet = ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, "QuietUninstallString", kInstallerView);
  if (!quiet || RunToEnd(*quiet) != 0) return false;
  return wintest::PumpUntil([] { return !Exists(VendorFolder()); }, 60s);
}

// The agent's main window in this process once its start-up sequence has run.
bool AgentWaitsInTheTray(const Process& agent) {
  return wintest::PumpUntil(
      [&] {
        for (HWND window : wintest::TopLevelWindows(kMainWindowClass, agent.Id()))
          if (wintest::WindowText(window) == "Kelto Agent" && !IsWindowVisible(window)) return true;
        return false;
      },
      20s);
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }

  // Leaves no install behind, also after a failed test.
  static void Clean() {
    if (ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, "QuietUninstallString", kInstallerView)) UninstallSilently();
    HKEY run = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &run) == ERROR_SUCCESS) {
      RegDeleteValueA(run, "KeltoAgent");
      RegCloseKey(run);
    }
    win32::TWin32LogonTask().Unregister();
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      HKEY software = nullptr;
      if (RegOpenKeyExA(root, "Software", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &software) != ERROR_SUCCESS) continue;
      RegDeleteTreeA(software, "Kelto");
      RegCloseKey(software);
    }
  }
};

TEST_F(InstallTest, SilentInstallStartsAtLogonAndSilentUninstallLeavesNothing) {
  ASSERT_EQ(RunToEnd("\"" + WindowsPath(KELTO_INSTALLER) + "\" /S"), 0u);

  // Files in place: the signed agent as built, its address table, the uninstaller.
  const std::string folder = InstallFolder();
  EXPECT_EQ(ReadFile(folder + "\\KeltoAgent.exe"), ReadFile(wintest::AgentExe()));
  EXPECT_EQ(ReadFile(folder + "\\KeltoAgent.sym"), ReadFile(WindowsPath(KELTO_AGENT_SYM)));
  ASSERT_TRUE(Exists(folder + "\\Uninstall.exe"));
  EXPECT_TRUE(Exists(Shortcut()));

  // The uninstall entry of "Apps & features".
  const auto value = [](const char* name) {
    return ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, name, kInstallerView).value_or("(missing)");
  };
  EXPECT_EQ(value("DisplayName"), "Kelto Agent");
  EXPECT_EQ(value("DisplayVersion"), KELTO_VERSION);
  EXPECT_EQ(value("Publisher"), "Kelto");
  EXPECT_EQ(value("InstallLocation"), folder);
  EXPECT_EQ(value("UninstallString"), "\"" + folder + "\\Uninstall.exe\"");
  EXPECT_EQ(value("QuietUninstallString"), "\"" + folder + "\\Uninstall.exe\" /S");

  // The start-up registration, as the agent makes it: this user's task, which starts the agent elevated at logon
  // with "/autorun" (Wine keeps too little of a task to read its command back), and no Run value.
  const std::string runLine = folder + "\\KeltoAgent.exe /autorun";
  ASSERT_TRUE(win32::TWin32LogonTask().IsRegistered());
  EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, kRunKey, "KeltoAgent", 0));
  Process agent(runLine);
  ASSERT_TRUE(agent.Started());
  ASSERT_TRUE(AgentWaitsInTheTray(agent)) << "the agent ended with " << agent.ExitCode();
  EXPECT_EQ(lstrcmpiA(agent.Image().c_str(), (folder + "\\KeltoAgent.exe").c_str()), 0) << agent.Image();
  // The agent keeps the task, and has written its machine settings.
  EXPECT_TRUE(win32::TWin32LogonTask().IsRegistered());
  EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, kRunKey, "KeltoAgent", 0));
  EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "SystemID", KEY_WOW64_32KEY));

  // Working files of earlier update runs, under the described name and a unique one, beside a file of the user's.
  const std::string unique = WorkingFolder() + ".0123456789abcdef";
  for (const std::string& folder : {WorkingFolder(), unique}) {
    CreateDirectoryA(folder.c_str(), nullptr);
    CreateDirectoryA((folder + "\\Download").c_str(), nullptr);
    std::ofstream(folder + "\\Download\\package.zip") << "PK";
  }
  std::ofstream(WorkingFolder() + ".txt") << "the user's";

  // The uninstaller itself, for the signature check that follows this test (authenticode_signatures_test).
  ASSERT_TRUE(CopyFileA((folder + "\\Uninstall.exe").c_str(), WindowsPath(KELTO_UNINSTALLER_COPY).c_str(), FALSE));

  ASSERT_TRUE(UninstallSilently()) << "the uninstaller failed or left " << VendorFolder() << " behind";
  EXPECT_TRUE(agent.Ended(0)) << "the uninstaller left the agent running";
  EXPECT_EQ(agent.ExitCode(), 0u) << "the agent was not asked to end but terminated";
  EXPECT_FALSE(Exists(Shortcut()));
  EXPECT_FALSE(Exists(WorkingFolder()));
  EXPECT_FALSE(Exists(unique));
  EXPECT_TRUE(Exists(WorkingFolder() + ".txt"));
  DeleteFileA((WorkingFolder() + ".txt").c_str());
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, kInstallerView));
  EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, kRunKey, "KeltoAgent", 0));
  EXPECT_FALSE(win32::TWin32LogonTask().IsRegistered());
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSettingsKey, KEY_WOW64_32KEY));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_WOW64_32KEY));
}

TEST_F(InstallTest, InstallOverARunningAgentReplacesItAndKeepsStartWithWindowsOff) {
  ASSERT_EQ(RunToEnd("\"" + WindowsPath(KELTO_INSTALLER) + "\" /S"), 0u);
  const std::string exe = InstallFolder() + "\\KeltoAgent.exe";
  Process agent("\"" + exe + "\" /autorun");
  ASSERT_TRUE(AgentWaitsInTheTray(agent));

  // The user turns "Start with Windows" off; a later install (an upgrade) keeps that choice.
  SetAutorun(0);
  win32::TWin32LogonTask().Unregister();

  ASSERT_EQ(RunToEnd("\"" + WindowsPath(KELTO_INSTALLER) + "\" /S"), 0u);
  EXPECT_TRUE(agent.Ended(0)) << "the installer left the agent running";
  EXPECT_EQ(agent.ExitCode(), 0u) << "the agent was not asked to end but terminated";
  EXPECT_EQ(ReadFile(exe), ReadFile(wintest::AgentExe()));
  EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, kRunKey, "KeltoAgent", 0));
  EXPECT_FALSE(win32::TWin32LogonTask().IsRegistered());
}

}  // namespace
}  // namespace kelto
