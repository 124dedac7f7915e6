#include "workflow/UpdateCommand.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "TestSigning.h"
#include "TestVerifier.h"
#include "fakes/FakeWorkflowPorts.h"
#include "app/TrayCommands.h"
#include "fakes/FakeLogonStart.h"
#include "fakes/FakeMainFormParts.h"
#include "workflow/DriverWorkflow.h"
#include "fakes/FakeRegistry.h"
#include "fakes/FakeShellHost.h"
#include "fakes/FakeTrayView.h"
#include "ports/FilePath.h"
#include "ports/KeltoException.h"
#include "protocol/XmlRpc.h"
#include "ports/TrayIconOwner.h"
#include "support/TestFiles.h"
#include "support/TestFolder.h"
#include "workflow/UpdateFiles.h"

namespace kelto {
namespace {

using test::ReadFile;
using test::WriteFile;

using fakes::FakeService;
using fakes::FakeShell;
using fakes::FakeStatus;

namespace fs = std::filesystem;

// The process fake with the files on disk, since the fetched files are real files the verifier reads.
class DiskProcess : public fakes::FakeProcess {
 public:
  bool FileExists(const std::string& path) const override { return fs::exists(path); }
  bool DeleteFile(const std::string& path) override {
    Log.push_back("Delete " + ExecutableName(path));
    return fs::remove(path);
  }
  std::string FailRename;  // "from -> to" of a rename that fails, as one of a file in use would
  bool RenameFile(const std::string& from, const std::string& to) override {
    Log.push_back("Rename " + ExecutableName(from) + " -> " + ExecutableName(to));
    if (ExecutableName(from) + " -> " + ExecutableName(to) == FailRename) return false;
    std::error_code error;
    fs::rename(from, to, error);
    return !error;
  }
};

// The folder's files on disk, matched by suffix in any letter case as on Windows.
struct DiskFolder : IFolderFiles {
  std::vector<std::string> FilesEndingWith(const std::string& folder, std::string_view suffix) override {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name.size() > suffix.size() &&
          SameFileName(std::string_view(name).substr(name.size() - suffix.size()), suffix))
        files.push_back(entry.path().string());
    }
    return files;
  }
};

constexpr TFileVersion kRunningVersion{1, 0, 13, 157};

struct FixedVersion : IExecutableVersion {
  std::optional<TFileVersion> Version = kRunningVersion;
  std::optional<TFileVersion> FileVersion() override { return Version; }
};

struct TrayIconRecorder : ITrayIconOwner {
  explicit TrayIconRecorder(std::vector<std::string>& log) : Log(log) {}
  std::vector<std::string>& Log;
  void RemoveTrayIcon() override { Log.push_back("RemoveTrayIcon"); }
};

// Reports a request in flight while a transfer runs, and an abort, as the real transport does.
class InFlightService : public FakeService {
 public:
  bool InFlight = false;
  int Aborts = 0;
  void Post(const std::string& a, TStream& r, TStream& s) override {
    InFlight = true;
    FakeService::Post(a, r, s);
    InFlight = false;
  }
  void Get(const std::string& a, TStream& d, std::int64_t n) override {
    InFlight = true;
    FakeService::Get(a, d, n);
    InFlight = false;
  }
  void Abort() override { ++Aborts; }
  bool RequestInFlight() const override { return InFlight; }
};

std::string Reply(const std::string& members) {
  return "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>" + members +
         "</struct></value></param></params></methodResponse>";
}

std::string I4(const std::string& name, const std::string& value) {
  return "<member><name>" + name + "</name><value><i4>" + value + "</i4></value></member>";
}

std::string Files(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string members;
  for (const auto& [name, address] : files)
    members += "<member><name>" + name + "</name><value><string>" + address + "</string></value></member>";
  return "<member><name>files</name><value><struct>" + members + "</struct></value></member>";
}

// The signed update manifest and its signature, as members of the kelto.updateSoftware reply.
std::string Manifest(const char* textHex, const char* signatureHex) {
  return "<member><name>manifest</name><value><string>" + *HexToBytes(textHex) +
         "</string></value></member><member><name>manifestSignature</name><value><string>" + std::string(signatureHex) +
         "</string></value></member>";
}

// The value of a member of a posted call, as "type:text".
std::string CallMember(const std::string& call, const std::string& name) {
  const XmlDocument document = XmlDocument::Load(call);
  const XmlElement& members =
      document.DocumentElement()->RequiredChild("params").RequiredChild("param").RequiredChild("value").RequiredChild(
          "struct");
  for (const XmlElement* member : members.Members()) {
    if (member->RequiredChild("name").Text() != name) continue;
    const XmlElement& typed = *member->RequiredChild("value").Children().front();
    return std::string(typed.Name()).append(":").append(typed.Text());
  }
  return "absent";
}

std::string MethodName(const std::string& call) {
  return std::string(XmlDocument::Load(call).DocumentElement()->RequiredChild("methodName").Text());
}

constexpr const char* kService = "http://service.test";
constexpr const char* kRequiredBox = "Confirmation|Required to update the program to continue. Update?|4|48|0|0";
constexpr const char* kOfferedBox = "Confirmation|Available a new version of the program. Update?|4|64|0|0";

class UpdateCommandTest : public testing::Test {
 protected:
  UpdateCommandTest() {
    exe_ = (dir_ / "Keltoagent.exe").string();
    WriteFile(exe_, "the running agent");
    process_.Exe = exe_;
    state_.FServiceUrl = kService;
    state_.FSystemId = "00112233445566778899aabbccddeeff";
    command_.SetCheckDrivers([this] { ++driverSearches_; });
  }
  std::string InDir(const std::string& name) const { return (dir_ / name).string(); }
  void OfferSignedUpdate(const std::string& exeName, const std::string& content) {
    service_.Files["http://files.test/new.exe"] = content;
    service_.Replies.push_back(
        Reply(Files({{exeName, "http://files.test/new.exe"}}) + Manifest(kExeManifestHex, kExeManifestSignatureHex)));
  }
  void ExpectNothingChanged(const char* balloon) {
    EXPECT_EQ(ReadFile(exe_), "the running agent");
    EXPECT_FALSE(fs::exists(exe_ + ".tmp"));
    EXPECT_FALSE(fs::exists(exe_ + ".bak"));
    EXPECT_FALSE(fs::exists(InDir("helper.dll.tmp")));
    EXPECT_EQ(status_.Messages,
              (std::vector<std::string>{"Updating the software...|2000|2", std::string(balloon) + "|5000|1"}));
    EXPECT_FALSE(Restarted());
    EXPECT_EQ(window_.Closes, 0);
    EXPECT_TRUE(process_.GuardHeld);
  }
  bool Restarted() const { return !shell_.Opened.empty(); }

  const test::TTestFolder scratch_{"kelto-update-"};
  const fs::path dir_ = scratch_.Path();
  std::string exe_;
  DiskProcess process_;
  InFlightService service_;
  FakeShell shell_;
  FakeStatus status_;
  fakes::FakeTrayView tray_;
  TrayIconRecorder trayIcon_{process_.Log};
  fakes::FakeMainWindow window_;
  FixedVersion version_;
  fakes::TestVerifier verifier_{*HexToBytes(kTestPublicKeyHex)};
  fakes::TestFileHolder files_;
  DiskFolder folder_;
  fakes::FakeRegistry registry_;
  TAgentState state_;
  std::vector<std::string> undoCalls_;
  fakes::FakeMainFormParts workflowUndo_{undoCalls_};  // no driver update to undo
  TUpdateCommand command_{state_,
                          {service_, shell_, status_, tray_, trayIcon_, process_, window_, version_, verifier_, files_,
                           folder_, registry_}};
  int driverSearches_ = 0;
};

TEST_F(UpdateCommandTest, SendsTheVersionCheckCall) {
  service_.Replies.push_back(Reply(""));
  command_.CheckDriversButtonClick();

  ASSERT_EQ(service_.Posts.size(), 1u);
  EXPECT_EQ(service_.Posts[0].Address, "http://service.test/xmlsearch/checkcompatibility");
  const std::string& call = service_.Posts[0].Call;
  EXPECT_EQ(MethodName(call), "kelto.checkCompatibility");
  EXPECT_EQ(CallMember(call, "sessionId"), "nil:");
  EXPECT_EQ(CallMember(call, "systemId"), "string:00112233445566778899aabbccddeeff");
  EXPECT_EQ(CallMember(call, "protocolVersion"), "i4:65549");
  EXPECT_EQ(CallMember(call, "softwareVersion"), "i4:65536");
  EXPECT_EQ(status_.Messages.front(), "Checking for new version of the program...|2000|2");
}

TEST_F(UpdateCommandTest, VersionCheckDecidesThePromptAndTheDriverSearch) {
  struct Case {
    const char* name;
    std::string members;
    std::optional<TFileVersion> version;
    TDialogResult answer;
    const char* box;  // nullptr: no prompt
    bool driverSearch;
    bool updateRequested;
  };
  const Case cases[] = {
      {"all members absent", "", kRunningVersion, TDialogResult::No, nullptr, true, false},
      {"protocol one above ours", I4("minProtocolVersion", "65550"), kRunningVersion, TDialogResult::No, kRequiredBox,
       false, false},
      {"protocol one above ours, Yes", I4("minProtocolVersion", "65550"), kRunningVersion, TDialogResult::Yes,
       kRequiredBox, false, true},
      {"equal versions", I4("minProtocolVersion", "65549") + I4("minSoftwareVersion", "65536"), kRunningVersion,
       TDialogResult::No, nullptr, true, false},
      {"agent below the minimum", I4("minSoftwareVersion", "65537"), kRunningVersion, TDialogResult::No, kRequiredBox,
       false, false},
      {"newer version offered, No", I4("softwareVersion", "65537"), kRunningVersion, TDialogResult::No, kOfferedBox,
       true, false},
      {"newer version offered, Yes", I4("softwareVersion", "65537"), kRunningVersion, TDialogResult::Yes, kOfferedBox,
       false, true},
      {"-1 counts as 0xFFFFFFFF", I4("minProtocolVersion", "-1"), kRunningVersion, TDialogResult::No, kRequiredBox,
       false, false},
      {"a later member wins", I4("minProtocolVersion", "65550") + I4("minProtocolVersion", "65549"), kRunningVersion,
       TDialogResult::No, nullptr, true, false},
      {"unknown members ignored", I4("maxVersion", "99999999") + "<member><name>note</name><value>x</value></member>",
       kRunningVersion, TDialogResult::No, nullptr, true, false},
      {"no version resource", I4("minSoftwareVersion", "70000") + I4("softwareVersion", "-2"), std::nullopt,
       TDialogResult::No, nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.Posts.clear();
    service_.Replies = {Reply(c.members), Reply("")};
    shell_.Boxes.clear();
    shell_.Answer = c.answer;
    version_.Version = c.version;
    driverSearches_ = 0;

    command_.CheckDriversButtonClick();

    EXPECT_EQ(shell_.Boxes, c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
    EXPECT_EQ(driverSearches_, c.driverSearch ? 1 : 0);
    ASSERT_EQ(service_.Posts.size(), c.updateRequested ? 2u : 1u);
    if (c.updateRequested) {
      EXPECT_EQ(service_.Posts[1].Address, "http://service.test/xmlsearch/updatesoftware");
      EXPECT_EQ(MethodName(service_.Posts[1].Call), "kelto.updateSoftware");
    }
    EXPECT_EQ(CallMember(service_.Posts[0].Call, "softwareVersion"), c.version ? "i4:65536" : "i4:-1");
    EXPECT_EQ(tray_.CurrentHint, kTrayHintIdle);
    EXPECT_FALSE(state_.FBusy);
  }
}

TEST_F(UpdateCommandTest, ClearsHintAndSessionWhileRunningAndRestoresThemOnError) {
  state_.FSessionId = "left over";
  struct Case {
    const char* reply;
    const char* error;
  };
  const Case cases[] = {
      {"", "Error parsing response from server"},
      {"<methodResponse><params>", "Invalid response from server"},
      {"<methodResponse><params><param><value><struct><member><name>softwareVersion</name><value><i4>1.5</i4>"
       "</value></member></struct></value></param></params></methodResponse>",
       "'1.5' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    service_.Replies = {c.reply};
    std::string hintDuringRequest = "unset";
    service_.DuringTransfer = [&](const std::string&) { hintDuringRequest = tray_.CurrentHint; };
    try {
      command_.CheckDriversButtonClick();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
    EXPECT_EQ(hintDuringRequest, "");
    EXPECT_EQ(CallMember(service_.Posts.back().Call, "sessionId"), "nil:");
    EXPECT_EQ(tray_.CurrentHint, kTrayHintIdle);
    EXPECT_FALSE(state_.FBusy);
    EXPECT_EQ(driverSearches_, 0);
  }
}

TEST_F(UpdateCommandTest, SecondCommandDuringARunOnlyDeletesTheLeftovers) {
  service_.Replies.push_back(Reply(""));
  service_.DuringTransfer = [&](const std::string&) {
    WriteFile(exe_ + ".bak", "previous agent");
    WriteFile(InDir("Keltoinstaller.exe.bak"), "installer");
    service_.DuringTransfer = nullptr;
    command_.CheckDriversButtonClick();
    EXPECT_TRUE(state_.FBusy);
  };
  command_.CheckDriversButtonClick();

  EXPECT_EQ(service_.Posts.size(), 1u);
  EXPECT_EQ(driverSearches_, 1);
  EXPECT_FALSE(fs::exists(exe_ + ".bak"));
  EXPECT_FALSE(fs::exists(InDir("Keltoinstaller.exe.bak")));
  EXPECT_FALSE(state_.FBusy);
}

TEST_F(UpdateCommandTest, OwnNameInCapitalsReplacesTheExecutableAndRestarts) {
  const std::string payload = *HexToBytes(kPayloadHex);
  OfferSignedUpdate("KELTOAGENT.EXE", payload);
  // The new copy may only start once the tray icon is gone and the guard released, and the old window closes last.
  fakes::FakeEventLog log;
  shell_.EventLog = &log;
  std::vector<std::string> doneWhenStarted;
  int closesWhenStarted = -1;
  log.OnEvent = [&](const std::string&) {
    doneWhenStarted = process_.Log;
    closesWhenStarted = window_.Closes;
  };
  command_.UpdateSoftware();
  EXPECT_EQ(std::vector<std::string>(doneWhenStarted.end() - 2, doneWhenStarted.end()),
            (std::vector<std::string>{"RemoveTrayIcon", "ReleaseGuard"}));
  EXPECT_EQ(closesWhenStarted, 0);

  EXPECT_EQ(ReadFile(exe_), payload);
  EXPECT_EQ(ReadFile(exe_ + ".bak"), "the running agent");
  EXPECT_FALSE(fs::exists(exe_ + ".tmp"));
  EXPECT_EQ(process_.Log, (std::vector<std::string>{"Rename Keltoagent.exe -> Keltoagent.exe.bak",
                                                    "Rename Keltoagent.exe.tmp -> Keltoagent.exe", "Sleep 1000",
                                                    "RemoveTrayIcon", "ReleaseGuard"}));
  EXPECT_EQ(shell_.Opened, std::vector<std::string>{exe_});
  EXPECT_EQ(window_.Closes, 1);
  EXPECT_EQ(status_.Messages,
            (std::vector<std::string>{"Updating the software...|2000|2", "The software is updated.|2000|2"}));
  EXPECT_EQ(service_.Posts[0].Address, "http://service.test/xmlsearch/updatesoftware");
  EXPECT_EQ(CallMember(service_.Posts[0].Call, "sessionId"), "nil:");
}

TEST_F(UpdateCommandTest, OtherFilesGoBesideTheExecutableAndNowhereElse) {
  service_.Files = {{"http://files.test/new.exe", *HexToBytes(kPayloadHex)},
                    {"http://files.test/readme", *HexToBytes(kReadmeHex)},
                    {"ftp://files.test/evil", "evil"}};
  service_.Replies.push_back(Reply(Files({{"Keltoagent.exe", "http://files.test/new.exe"},
                                          {"helper.dll", "http://files.test/readme"},
                                          {"..\\evil.txt", "ftp://files.test/evil"},
                                          {"../evil.txt", "ftp://files.test/evil"},
                                          {"C:evil.txt", "ftp://files.test/evil"},
                                          {"sub/evil.txt", "ftp://files.test/evil"}}) +
                                   Manifest(kManifestHex, kManifestSignatureHex)));
  command_.UpdateSoftware();

  EXPECT_EQ(ReadFile(InDir("helper.dll")), *HexToBytes(kReadmeHex));
  EXPECT_EQ(service_.Fetched, (std::vector<std::string>{"http://files.test/new.exe", "http://files.test/readme"}));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "evil.txt"));
  EXPECT_EQ(ReadFile(exe_), *HexToBytes(kPayloadHex));
  EXPECT_EQ(shell_.Opened, std::vector<std::string>{exe_});
  EXPECT_EQ(window_.Closes, 1);
}

TEST_F(UpdateCommandTest, NothingTakesItsPlaceUnlessTheSignedManifestListsEveryFileAsFetched) {
  const std::string exeBytes = *HexToBytes(kPayloadHex);
  const std::string dllBytes = *HexToBytes(kReadmeHex);
  const std::string signedList = Manifest(kManifestHex, kManifestSignatureHex);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::string manifest;
    bool installed;
  };
  const Case cases[] = {
      {"both files as listed", {{"Keltoagent.exe", exeBytes}, {"helper.dll", dllBytes}}, signedList, true},
      {"names in other letter case", {{"HELPER.DLL", dllBytes}, {"keltoagent.EXE", exeBytes}}, signedList, true},
      {"beside file tampered", {{"Keltoagent.exe", exeBytes}, {"helper.dll", dllBytes + "!"}}, signedList, false},
      {"signed files swapped under each other's name",
       {{"Keltoagent.exe", dllBytes}, {"helper.dll", exeBytes}},
       signedList,
       false},
      {"a listed file not offered", {{"Keltoagent.exe", exeBytes}}, signedList, false},
      {"a file the manifest does not list",
       {{"Keltoagent.exe", exeBytes}, {"helper.dll", dllBytes}, {"planted.dll", "planted"}},
       signedList,
       false},
      {"manifest signed by nobody",
       {{"Keltoagent.exe", exeBytes}, {"helper.dll", dllBytes}},
       Manifest(kManifestHex, kPayloadSignatureHex),
       false},
      {"no manifest", {{"Keltoagent.exe", exeBytes}, {"helper.dll", dllBytes}}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(exe_, "the running agent");
    WriteFile(InDir("helper.dll"), "the installed helper");
    status_.Messages.clear();
    shell_.Opened.clear();
    window_.Closes = 0;
    process_.GuardHeld = true;
    service_.Files.clear();
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& [name, content] : c.files) {
      service_.Files["http://files.test/" + name] = content;
      listed.emplace_back(name, "http://files.test/" + name);
    }
    service_.Replies = {Reply(Files(listed) + c.manifest)};

    command_.UpdateSoftware();

    EXPECT_FALSE(fs::exists(exe_ + ".tmp"));
    EXPECT_FALSE(fs::exists(InDir("helper.dll.tmp")));
    EXPECT_FALSE(fs::exists(InDir("planted.dll")));
    EXPECT_FALSE(fs::exists(InDir("planted.dll.tmp")));
    if (c.installed) {
      EXPECT_EQ(ReadFile(InDir("helper.dll")), dllBytes);
      EXPECT_EQ(ReadFile(exe_), exeBytes);
      EXPECT_EQ(ReadFile(exe_ + ".bak"), "the running agent");
      EXPECT_FALSE(fs::exists(InDir("helper.dll.bak")));
      EXPECT_EQ(status_.Messages.back(), "The software is updated.|2000|2");
      EXPECT_EQ(shell_.Opened, std::vector<std::string>{exe_});
      EXPECT_EQ(window_.Closes, 1);
    } else {
      EXPECT_EQ(ReadFile(InDir("helper.dll")), "the installed helper");
      ExpectNothingChanged(kUpdateNotVerified);
    }
    fs::remove(exe_ + ".bak");
  }
}

TEST_F(UpdateCommandTest, ABesideFileNamedTwiceIsInstalledOnce) {
  service_.Files = {{"http://files.test/new.exe", *HexToBytes(kPayloadHex)},
                    {"http://files.test/old", "an earlier build"},
                    {"http://files.test/new", *HexToBytes(kReadmeHex)}};
  service_.Replies.push_back(Reply(Files({{"helper.dll", "http://files.test/old"},
                                          {"Keltoagent.exe", "http://files.test/new.exe"},
                                          {"helper.dll", "http://files.test/new"}}) +
                                   Manifest(kManifestHex, kManifestSignatureHex)));
  command_.UpdateSoftware();

  EXPECT_EQ(ReadFile(InDir("helper.dll")), *HexToBytes(kReadmeHex));
  EXPECT_EQ(shell_.Opened, std::vector<std::string>{exe_});
}

// The signed release 1.1.0.0 against the running version: only a later one by all four parts is fetched; the same
// one only when it is what is installed, and then nothing is replaced.
TEST_F(UpdateCommandTest, AReleaseOlderThanTheRunningOneByAnyPartIsRefusedBeforeAnythingIsFetched) {
  const std::string payload = *HexToBytes(kPayloadHex);
  struct Case {
    const char* name;
    std::optional<TFileVersion> running;
    std::string installed;
    std::string manifest;
    std::string balloon;  // the last status with its time and kind
    bool fetched;
  };
  const std::string signedExe = Manifest(kExeManifestHex, kExeManifestSignatureHex);
  const std::string updated = "The software is updated.|2000|2";
  const std::string downgrade = std::string(kUpdateDowngrade) + "|5000|1";
  const Case cases[] = {
      {"older build of the same major.minor", kRunningVersion, "the running agent",
       Manifest(kOlderManifestHex, kOlderManifestSignatureHex), downgrade, false},
      {"running one build later", TFileVersion{1, 1, 0, 1}, "the running agent", signedExe, downgrade, false},
      {"running one release later", TFileVersion{1, 1, 1, 0}, "the running agent", signedExe, downgrade, false},
      {"no version resource", std::nullopt, "the running agent", signedExe, downgrade, false},
      {"manifest without the executable", kRunningVersion, "the running agent",
       Manifest(kHelperManifestHex, kHelperManifestSignatureHex), (std::string(kUpdateNotVerified) + "|5000|1"), false},
      {"same version, other bytes", TFileVersion{1, 1, 0, 0}, "the running agent", signedExe,
       (std::string(kUpdateSameVersionDiffers) + "|5000|1"), false},
      {"same version, the same bytes", TFileVersion{1, 1, 0, 0}, payload, signedExe,
       (std::string(kUpdateAlreadyInstalled) + "|2000|2"), false},
      {"later by the build only", TFileVersion{1, 0, 65535, 65535}, "the running agent", signedExe, updated, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(exe_, c.installed);
    version_.Version = c.running;
    status_.Messages.clear();
    service_.Fetched.clear();
    shell_.Opened.clear();
    service_.Files["http://files.test/new.exe"] = payload;
    service_.Replies = {Reply(Files({{"Keltoagent.exe", "http://files.test/new.exe"}}) + c.manifest)};

    command_.UpdateSoftware();

    EXPECT_EQ(status_.Messages.back(), c.balloon);
    EXPECT_EQ(service_.Fetched.empty(), !c.fetched);
    EXPECT_EQ(ReadFile(exe_), c.fetched ? payload : c.installed);
    EXPECT_EQ(Restarted(), c.fetched);
    EXPECT_FALSE(fs::exists(exe_ + ".tmp"));
    fs::remove(exe_ + ".bak");
  }
}

// Apps & features shows what a self-update installed, but only for the installed copy, and only once it landed.
TEST_F(UpdateCommandTest, ALandedUpdateIsTheVersionTheInstallEntryShows) {
  const std::string entry = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KeltoAgent";
  struct Case {
    const char* name;
    std::string location;  // the entry's InstallLocation
    std::string content;   // the executable served
    std::string shown;
  };
  const std::string payload = *HexToBytes(kPayloadHex);
  std::string upper = dir_.string();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const Case cases[] = {
      {"the installed copy", dir_.string(), payload, "1.1.0.0"},
      {"in other letter case, with a delimiter", upper + "/", payload, "1.1.0.0"},
      {"a copy run from elsewhere", "C:\\Program Files\\Kelto\\Agent", payload, "1.0.13.157"},
      {"an update that did not verify", dir_.string(), "tampered", "1.0.13.157"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(exe_, "the running agent");
    registry_.SetString(TRegistryRoot::LocalMachine, entry, "InstallLocation", c.location);
    registry_.SetString(TRegistryRoot::LocalMachine, entry, "DisplayVersion", "1.0.13.157");
    OfferSignedUpdate("Keltoagent.exe", c.content);
    command_.UpdateSoftware();
    EXPECT_EQ(registry_.Find(TRegistryRoot::LocalMachine, entry, "DisplayVersion")->Text, c.shown);
    fs::remove(exe_ + ".bak");
  }
}

TEST_F(UpdateCommandTest, AFailedRenamePutsThePreviousFilesBack) {
  // Each after the executable has been swapped in: putting the new helper in place, or keeping the old one.
  for (const char* failing : {"helper.dll.tmp -> helper.dll", "helper.dll -> helper.dll.bak"}) {
    SCOPED_TRACE(failing);
    WriteFile(exe_, "the running agent");
    WriteFile(InDir("helper.dll"), "the installed helper");
    status_.Messages.clear();
    process_.FailRename = failing;
    service_.Files = {{"http://files.test/exe", *HexToBytes(kPayloadHex)},
                      {"http://files.test/dll", *HexToBytes(kReadmeHex)}};
    service_.Replies = {
        Reply(Files({{"Keltoagent.exe", "http://files.test/exe"}, {"helper.dll", "http://files.test/dll"}}) +
              Manifest(kManifestHex, kManifestSignatureHex))};
    command_.UpdateSoftware();

    EXPECT_EQ(ReadFile(InDir("helper.dll")), "the installed helper");
    EXPECT_FALSE(fs::exists(InDir("helper.dll.bak")));
    ExpectNothingChanged(kUpdateFailed);
  }
}

TEST_F(UpdateCommandTest, AnUpdateWithoutFilesIsAnErrorAndNothingRestarts) {
  for (const std::string& reply : {Reply(""), Reply("<member><name>files</name><value><struct/></value></member>" +
                                                    Manifest(kExeManifestHex, kExeManifestSignatureHex))}) {
    SCOPED_TRACE(reply);
    status_.Messages.clear();
    service_.Replies = {reply};
    command_.UpdateSoftware();
    EXPECT_TRUE(service_.Fetched.empty());
    ExpectNothingChanged(kUpdateWithoutFiles);
  }
}

TEST_F(UpdateCommandTest, AtStartTheFetchedFilesAnAbandonedUpdateLeftAreRemoved) {
  for (const char* name : {"Keltoagent.exe.tmp", "HELPER.DLL.TMP", "notes.tmp.txt", "helper.dll"})
    WriteFile(InDir(name), "left");
  command_.RemoveUpdateLeftovers();
  EXPECT_FALSE(fs::exists(InDir("Keltoagent.exe.tmp")));
  EXPECT_FALSE(fs::exists(InDir("HELPER.DLL.TMP")));
  EXPECT_TRUE(fs::exists(InDir("notes.tmp.txt")));
  EXPECT_TRUE(fs::exists(InDir("helper.dll")));
  EXPECT_EQ(ReadFile(exe_), "the running agent");
}

TEST_F(UpdateCommandTest, AMalformedEntryFetchesNothing) {
  service_.Files["http://files.test/new.exe"] = *HexToBytes(kPayloadHex);
  service_.Replies.push_back(
      Reply("<member><name>files</name><value><struct><member><name>Keltoagent.exe</name><value><string>"
            "http://files.test/new.exe</string></value></member><member><name>helper.dll</name><value><i4>1</i4>"
            "</value></member></struct></value></member>" +
            Manifest(kManifestHex, kManifestSignatureHex)));
  EXPECT_THROW(command_.UpdateSoftware(), EXmlError);
  EXPECT_TRUE(service_.Fetched.empty());
  EXPECT_FALSE(fs::exists(exe_ + ".tmp"));
  EXPECT_EQ(ReadFile(exe_), "the running agent");
}

TEST_F(UpdateCommandTest, AnErrorAmidTheFetchesLeavesNoFetchedFileBehind) {
  service_.Files["http://files.test/new.exe"] = *HexToBytes(kPayloadHex);
  // The helper's temporary file cannot be made: a folder holds its name.
  fs::create_directory(InDir("helper.dll.tmp"));
  service_.Replies.push_back(
      Reply(Files({{"Keltoagent.exe", "http://files.test/new.exe"}, {"helper.dll", "http://files.test/readme"}}) +
            Manifest(kManifestHex, kManifestSignatureHex)));
  EXPECT_THROW(command_.UpdateSoftware(), EKeltoException);
  EXPECT_EQ(service_.Fetched, std::vector<std::string>{"http://files.test/new.exe"});
  EXPECT_FALSE(fs::exists(exe_ + ".tmp"));
  EXPECT_EQ(ReadFile(exe_), "the running agent");
}

TEST_F(UpdateCommandTest, ExitDuringAFetchStopsSilently) {
  fakes::FakeRegistry registry;
  fakes::FakeLogonStart logonStart;
  TTrayCommands tray(state_, {registry, shell_, status_, tray_, window_, process_, service_, logonStart}, nullptr,
                     workflowUndo_);
  OfferSignedUpdate("Keltoagent.exe", *HexToBytes(kPayloadHex));
  service_.DuringTransfer = [&](const std::string& address) {
    if (address == "http://files.test/new.exe") tray.ExitItemClick();
  };
  command_.UpdateSoftware();

  EXPECT_TRUE(state_.FTerminating);
  EXPECT_EQ(service_.Aborts, 1);
  EXPECT_EQ(window_.Closes, 1);  // by Exit itself
  EXPECT_EQ(service_.Fetched, std::vector<std::string>{"http://files.test/new.exe"});
  EXPECT_EQ(ReadFile(exe_), "the running agent");
  EXPECT_FALSE(fs::exists(exe_ + ".bak"));
  EXPECT_FALSE(fs::exists(exe_ + ".tmp"));
  EXPECT_FALSE(Restarted());
  EXPECT_EQ(status_.Messages, std::vector<std::string>{"Updating the software...|2000|2"});
}

TEST_F(UpdateCommandTest, ExitDuringTheVersionCheckEndsTheRun) {
  fakes::FakeRegistry registry;
  fakes::FakeLogonStart logonStart;
  TTrayCommands tray(state_, {registry, shell_, status_, tray_, window_, process_, service_, logonStart}, nullptr,
                     workflowUndo_);
  service_.Replies.push_back(Reply(I4("minProtocolVersion", "65550")));
  service_.DuringTransfer = [&](const std::string&) { tray.ExitItemClick(); };
  command_.CheckDriversButtonClick();

  EXPECT_TRUE(state_.FTerminating);
  EXPECT_TRUE(shell_.Boxes.empty());
  EXPECT_EQ(driverSearches_, 0);
  EXPECT_EQ(tray_.CurrentHint, kTrayHintIdle);
  EXPECT_FALSE(state_.FBusy);
}

// Exit at any moment of a whole run, from the version check to the restart question: whatever the question box
// answers and whatever the transfer in flight returns, nothing is sent, fetched, opened, asked, run or restarted
// afterwards.
TEST_F(UpdateCommandTest, ExitIsFinalAtEveryQuestionAndStage) {
  const std::string page = "open http://service.test/driversearch/id/S7";
  const std::string sessionReply = Reply("<member><name>sessionId</name><value><string>S7</string></value></member>");
  const std::string selectionReply = Reply(
      "<member><name>files</name><value><array><data><value><struct>"
      "<member><name>url</name><value><string>http://files.test/p</string></value></member>"
      "<member><name>inf</name><value><array><data><value><string>x.inf</string></value></data></array></value>"
      "</member></struct></value></data></array></value></member>");
  const std::string offered = Reply(I4("softwareVersion", "65537"));
  const std::string required = Reply(I4("minSoftwareVersion", "65537"));
  const std::string update = Reply(Files({{"Keltoagent.exe", "http://files.test/new.exe"}}) +
                                   Manifest(kExeManifestHex, kExeManifestSignatureHex));
  struct Case {
    const char* exitAt;  // the event during which the user chooses Exit; "" for a run without Exit
    std::vector<std::string> replies;
    TDialogResult answer;
  };
  const std::vector<Case> cases = {
      {"", {Reply(""), sessionReply, selectionReply}, TDialogResult::Yes},
      {"post http://service.test/xmlsearch/checkcompatibility", {offered}, TDialogResult::Yes},
      {"box Required to update the program to continue. Update?", {required}, TDialogResult::Yes},
      {"box Required to update the program to continue. Update?", {required}, TDialogResult::No},
      {"box Available a new version of the program. Update?", {offered, update}, TDialogResult::Yes},
      {"box Available a new version of the program. Update?", {offered, sessionReply}, TDialogResult::No},
      {"post http://service.test/xmlsearch/updatesoftware", {offered, update}, TDialogResult::Yes},
      {"get http://files.test/new.exe", {offered, update}, TDialogResult::Yes},
      {"post http://service.test/xmlsearch/checkdrivers", {Reply(""), sessionReply}, TDialogResult::Yes},
      {page.c_str(), {Reply(""), sessionReply, selectionReply}, TDialogResult::Yes},
      {"post http://service.test/xmlsearch/updatedrivers",
       {Reply(""), sessionReply, selectionReply},
       TDialogResult::Yes},
      {"get http://files.test/p", {Reply(""), sessionReply, selectionReply}, TDialogResult::Yes},
      {"post http://service.test/xmlsearch/reportresults",
       {Reply(""), sessionReply, selectionReply},
       TDialogResult::Yes},
      {"open http://service.test/feedback/id/S7", {Reply(""), sessionReply, selectionReply}, TDialogResult::Yes},
      {"box Drivers are installed. Do you want to reboot?",
       {Reply(""), sessionReply, selectionReply},
       TDialogResult::Yes},
  };
  service_.Files = {{"http://files.test/new.exe", "new agent"}, {"http://files.test/p", "PK-package"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitAt);
    const fs::path root = dir_ / "work";
    fs::remove_all(root);
    fs::create_directories(root);
    const TAgentFolders folders = fakes::WorkingFoldersUnder(root);
    TAgentState state = fakes::PreparedState(kService);
    fakes::FakeEventLog log;
    service_.EventLog = shell_.EventLog = status_.EventLog = &log;
    service_.Replies.assign(c.replies.begin(), c.replies.end());
    shell_.Answer = c.answer;
    fakes::FakeWindow agentWindow;
    fakes::FakeProgressView progress;
    fakes::FakeTools tools;
    fakes::FakeRunner runner;
    fakes::FakeDeviceDrivers drivers;
    drivers.Devices[""] = {{"Device", {}}};
    runner.Outcome = [&drivers](const fakes::FakeRunner::TRun& run) {
      if (run.File.ends_with("devcon.exe")) drivers.Install(run);
      return TRunResult{TRunOutcome::Ended, 0, ""};
    };
    fakes::FakeRebooter rebooter;
    fakes::FakeRestorePoint restorePoint;
    fakes::FakeRunLog runLog;
    fakes::FakeRegistry driverRecord;
    runner.EventLog = rebooter.EventLog = &log;
    fakes::TestVerifier noPackageKey{std::string()};
    fakes::TestFileHolder files;
    fakes::FakeFolderSecurity security;
    TDriverWorkflow workflow(state, folders,
                             {service_, shell_, status_, agentWindow, progress, tools, runner, rebooter, noPackageKey,
                              files, security, drivers, restorePoint, runLog, driverRecord},
                             DevconResourceName(false, false));
    TUpdateCommand command(state, {service_, shell_, status_, tray_, trayIcon_, process_, window_, version_, verifier_,
                                   files_, folder_, registry_});
    command.SetCheckDrivers([&workflow] { workflow.CheckDrivers(); });
    fakes::FakeRegistry registry;
    fakes::FakeLogonStart logonStart;
    TTrayCommands tray(
        state, {registry, shell_, status_, tray_, window_, process_, service_, logonStart},
        [&command] { command.CheckDriversButtonClick(); }, workflow);
    log.OnEvent = [&](const std::string& event) {
      if (event != c.exitAt) return;
      log.Events.push_back("exit");
      tray.ExitItemClick();
    };

    tray.TrayIconDblClick();

    const auto exit = std::find(log.Events.begin(), log.Events.end(), "exit");
    if (*c.exitAt == '\0') {
      EXPECT_EQ(exit, log.Events.end());
      EXPECT_EQ(log.Events.back(), "reboot");  // the rig reaches the end of a run
      continue;
    }
    ASSERT_NE(exit, log.Events.end()) << "Exit was never chosen";
    EXPECT_EQ(std::vector<std::string>(exit + 1, log.Events.end()), std::vector<std::string>{});
    EXPECT_FALSE(state.FBusy);
    EXPECT_EQ(tray_.CurrentHint, kTrayHintIdle);
    EXPECT_EQ(ReadFile(exe_), "the running agent");
  }
}

}  // namespace
}  // namespace kelto
