#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "UpdateSigning.h"
#include "win/support/UpdateWineSupport.h"
#include "platform/win32/Win32Handle.h"
#include "platform/win32/workflow/Win32ExecutableVersion.h"
#include "workflow/UpdateCommand.h"
#include "workflow/UpdateSignature.h"

namespace kelto {
namespace {

using namespace updatetest;
using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The driver service of a self-update: version 1.0 is offered 1.1, which is served with the signed manifest given,
// and with "helper.dll" when a helper is given.
class UpdateService {
 public:
  UpdateService(std::string newExecutable, const char* manifestHex, const char* signatureHex, std::string helper = {})
      : newExecutable_(std::move(newExecutable)),
        helper_(std::move(helper)),
        manifest_(*HexToBytes(manifestHex)),
        signatureHex_(signatureHex),
        peer_([this](TSocket& c, int) { Serve(c); }) {}

  std::string Url() const { return peer_.Url(""); }
  std::vector<std::string> SoftwareVersions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return versions_;
  }

 private:
  void Serve(TSocket& connection) {
    const std::string request = test::ReadHttpRequest(connection);
    const std::string path = test::RequestPath(request);
    std::string body;
    if (path == "/xmlsearch/checkcompatibility") {
      const std::string call = PostedCall(request);
      const size_t at = call.find("<name>softwareVersion</name>");
      const size_t i4 = call.find("<i4>", at) + 4;
      const std::string version = call.substr(i4, call.find("</i4>", i4) - i4);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        versions_.push_back(version);
      }
      body = StructReply(version == "65536" ? I4Member("softwareVersion", "65537") : "");
    } else if (path == "/xmlsearch/updatesoftware") {
      body = StructReply("<member><name>files</name><value><struct><member><name>Keltoagent.exe</name><value><string>" +
                         peer_.Url("/files/new.exe") + "</string></value></member>" + HelperMember() +
                         "</struct></value></member><member><name>manifest</name><value><string>" + manifest_ +
                         "</string></value></member><member><name>manifestSignature</name><value><string>" +
                         signatureHex_ + "</string></value></member>");
    } else if (path == "/files/new.exe") {
      body = newExecutable_;
    } else if (path == "/files/helper.dll") {
      body = helper_;
    }
    SendHttpReply(connection, body);
  }

  std::string HelperMember() {
    if (helper_.empty()) return {};
    return "<member><name>helper.dll</name><value><string>" + peer_.Url("/files/helper.dll") +
           "</string></value></member>";
  }

  std::string newExecutable_;
  std::string helper_;
  std::string manifest_;
  std::string signatureHex_;
  std::mutex mutex_;
  std::vector<std::string> versions_;
  test::TLoopbackPeer peer_;
};

class SelfUpdateTest : public testing::Test {
 protected:
  void StartAgent(UpdateService& service) {
    ASSERT_TRUE(CopyFileA(WinePath(KELTO_HOST_V10).c_str(), exe_.c_str(), FALSE));
    WriteFile(folder_.Text() + "service.url", service.Url());
    WriteFile(folder_.Text() + "update.key", kTestPublicKeyHex);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string command = "\"" + exe_ + "\"";
    ASSERT_TRUE(CreateProcessA(exe_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               folder_.Text().c_str(), &startup, &process));
    CloseHandle(process.hThread);
    first_ = process.hProcess;
  }
  ~SelfUpdateTest() override {
    if (first_) CloseHandle(first_);
  }
  bool FirstEnded(DWORD ms) { return WaitForSingleObject(first_, ms) == WAIT_OBJECT_0; }
  std::string Log() { return ReadFile(folder_.Text() + "host.log"); }
  // Each host process writes "exit" when its run is over.
  int Exits() {
    const std::string log = Log();
    int count = 0;
    for (size_t at = log.find(" exit\n"); at != std::string::npos; at = log.find(" exit\n", at + 1)) ++count;
    return count;
  }

  // The first instance refused the update or backed out of it: it kept its executable, left no fetched or kept
  // file, told the user and did not restart.
  void ExpectKeptAsItWas(UpdateService& service, const std::string& balloon) {
    ASSERT_TRUE(FirstEnded(60000)) << Log();
    std::this_thread::sleep_for(1500ms);  // a restarted instance would post its version check by now
    EXPECT_EQ(service.SoftwareVersions(), std::vector<std::string>{"65536"});
    EXPECT_EQ(ReadFile(exe_), ReadFile(WinePath(KELTO_HOST_V10)));
    for (const std::string& left : {exe_ + ".tmp", exe_ + ".bak", folder_.Text() + "helper.dll.tmp"})
      EXPECT_FALSE(Exists(left)) << left;
    const std::string log = Log();
    EXPECT_NE(log.find("status 1 " + balloon), std::string::npos) << log;
    EXPECT_EQ(log.find("open "), std::string::npos) << log;
  }

  TTestFolder folder_{"kelto-selfupdate-"};
  std::string exe_ = folder_.Text() + "Keltoagent.exe";
  HANDLE first_ = nullptr;
};

// The installer's entry in Apps & features, in the 32-bit view the agent uses, for the folder of this test's agent;
// removed again when the test ends.
class InstallEntry {
 public:
  explicit InstallEntry(const std::string& folder) {
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPath, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key_,
                    nullptr);
    Set("InstallLocation", folder.substr(0, folder.size() - 1));  // as the installer writes it: no "\" at the end
    Set("DisplayVersion", "1.0.13.157");
  }
  ~InstallEntry() {
    RegCloseKey(key_);
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kPath, KEY_WOW64_32KEY, 0);
  }
  std::string DisplayVersion() const {
    char text[64] = {};
    DWORD size = sizeof text - 1;
    RegQueryValueExA(key_, "DisplayVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    return text;
  }

 private:
  void Set(const char* name, const std::string& value) {
    RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
  }
  static constexpr const char* kPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KeltoAgent";
  HKEY key_ = nullptr;
};

TEST_F(SelfUpdateTest, NewVersionIsFetchedVerifiedSwappedInAndStarted) {
  const std::string newExecutable = ReadFile(WinePath(KELTO_HOST_V11));
  ASSERT_FALSE(newExecutable.empty());
  UpdateService service(newExecutable, kExeManifestHex, kExeManifestSignatureHex);
  const InstallEntry entry(folder_.Text());
  StartAgent(service);

  ASSERT_TRUE(FirstEnded(60000)) << Log();
  // The new process runs an update at once, as the new version, and its run deletes the kept ".bak".
  ASSERT_TRUE(WaitFor([&] { return Exits() == 2; }, 60s)) << Log();
  EXPECT_EQ(service.SoftwareVersions(), (std::vector<std::string>{"65536", "65537"})) << Log();
  EXPECT_EQ(ReadFile(exe_), newExecutable);
  EXPECT_FALSE(Exists(exe_ + ".tmp"));
  EXPECT_FALSE(Exists(exe_ + ".bak")) << "the new instance's run deletes it";

  const std::string log = Log();
  EXPECT_NE(log.find("prompt Available a new version of the program. Update?"), std::string::npos) << log;
  // ".bak" holds the previous executable from the swap until the next run.
  EXPECT_NE(log.find("status 2 The software is updated. [bak]"), std::string::npos) << log;
  const size_t removed = log.find("tray removed");
  const size_t opened = log.find("open Keltoagent.exe");
  ASSERT_NE(removed, std::string::npos) << log;
  EXPECT_LT(removed, opened);
  EXPECT_NE(log.find("start version 65537"), std::string::npos) << log;
  EXPECT_EQ(entry.DisplayVersion(), "1.1.0.0") << "Apps & features shows the version installed";
}

TEST_F(SelfUpdateTest, TamperedExecutableIsNotSwappedInAndNothingRestarts) {
  std::string tampered = ReadFile(WinePath(KELTO_HOST_V11));
  tampered[tampered.size() / 2] ^= 0x20;
  UpdateService service(tampered, kExeManifestHex, kExeManifestSignatureHex);
  StartAgent(service);
  ExpectKeptAsItWas(service, kUpdateNotVerified);
  EXPECT_EQ(Exits(), 1);
}

TEST_F(SelfUpdateTest, SignedFileBesideTheExecutableReplacesTheOldOne) {
  const std::string newExecutable = ReadFile(WinePath(KELTO_HOST_V11));
  UpdateService service(newExecutable, kHelperManifestHex, kHelperManifestSignatureHex, *HexToBytes(kHelperHex));
  WriteFile(folder_.Text() + "helper.dll", "the installed helper");
  StartAgent(service);

  ASSERT_TRUE(FirstEnded(60000)) << Log();
  ASSERT_TRUE(WaitFor([&] { return Exits() == 2; }, 60s)) << Log();
  EXPECT_EQ(ReadFile(exe_), newExecutable);
  EXPECT_EQ(ReadFile(folder_.Text() + "helper.dll"), *HexToBytes(kHelperHex));
  EXPECT_FALSE(Exists(folder_.Text() + "helper.dll.tmp"));
  EXPECT_FALSE(Exists(folder_.Text() + "helper.dll.bak"));
}

TEST_F(SelfUpdateTest, TamperedFileBesideAGoodExecutableKeepsEverythingAsItWas) {
  UpdateService service(ReadFile(WinePath(KELTO_HOST_V11)), kHelperManifestHex, kHelperManifestSignatureHex,
                        *HexToBytes(kHelperHex) + "planted");
  WriteFile(folder_.Text() + "helper.dll", "the installed helper");
  StartAgent(service);
  ExpectKeptAsItWas(service, kUpdateNotVerified);
  EXPECT_EQ(ReadFile(folder_.Text() + "helper.dll"), "the installed helper");
}

// A service that was taken over offers 1.1 and hands out a signed older build of the running 1.0: nothing of it is
// fetched or installed.
TEST_F(SelfUpdateTest, ASignedOlderBuildOfTheSameMajorMinorIsRefused) {
  UpdateService service(ReadFile(WinePath(KELTO_HOST_V10_OLDER)), kOlderManifestHex, kOlderManifestSignatureHex);
  const InstallEntry entry(folder_.Text());
  StartAgent(service);
  ExpectKeptAsItWas(service, kUpdateDowngrade);
  EXPECT_EQ(Exits(), 1);
  EXPECT_EQ(entry.DisplayVersion(), "1.0.13.157");
}

TEST_F(SelfUpdateTest, ARenameThatFailsPutsTheRunningExecutableBack) {
  WriteFile(folder_.Text() + "helper.dll", "the installed helper");
  // Open without delete sharing, as a program using the helper would: it cannot be renamed to its ".bak".
  const TUniqueHandle inUse(CreateFileA((folder_.Text() + "helper.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(inUse);
  UpdateService service(ReadFile(WinePath(KELTO_HOST_V11)), kHelperManifestHex, kHelperManifestSignatureHex,
                        *HexToBytes(kHelperHex));
  StartAgent(service);
  ExpectKeptAsItWas(service, kUpdateFailed);
  EXPECT_EQ(ReadFile(folder_.Text() + "helper.dll"), "the installed helper");
}

TEST(ExecutableVersion, AllFourPartsOfTheVersionResourceOrNothing) {
  EXPECT_EQ(win32::TWin32ExecutableVersion(WinePath(KELTO_HOST_V11)).FileVersion(), (TFileVersion{1, 1, 0, 0}));
  EXPECT_EQ(win32::TWin32ExecutableVersion(WinePath(KELTO_HOST_V10)).FileVersion(), (TFileVersion{1, 0, 13, 157}));
  EXPECT_EQ(win32::TWin32ExecutableVersion(WinePath(KELTO_HOST_V10_OLDER)).FileVersion(),
            (TFileVersion{1, 0, 13, 156}));
  EXPECT_EQ(win32::TWin32ExecutableVersion(WinePath(KELTO_AGENT_EXE)).FileVersion(), (TFileVersion{1, 0, 13, 157}));
  EXPECT_EQ(win32::TWin32ExecutableVersion().FileVersion(), std::nullopt) << "the test program carries none";
}

}  // namespace
}  // namespace kelto
