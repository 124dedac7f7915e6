#pragma once

#include <zlib.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ports/AgentState.h"
#include "ports/DeviceDrivers.h"
#include "ports/RestorePoint.h"
#include "ports/RunLog.h"
#include "ports/FolderSecurity.h"
#include "protocol/XmlRpc.h"
#include "fakes/FakeEventLog.h"
#include "fakes/FakeShell.h"
#include "ports/Transport.h"
#include "workflow/CarriedTools.h"
#include "ports/ProcessRunner.h"
#include "ports/ProgressView.h"
#include "workflow/WorkflowStages.h"
#include "ports/Rebooter.h"
#include "ports/AgentWindow.h"
#include "ports/ToolResources.h"

namespace kelto::fakes {

inline std::string Inflate(const std::string& body) {
  std::string out(1 << 20, '\0');
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(body.data()),
                 static_cast<uLong>(body.size())) != Z_OK)
    throw std::runtime_error("request body is no zlib stream");
  out.resize(size);
  return out;
}

inline std::string ReadAll(TStream& stream) {
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  bytes.resize(stream.Read(bytes.data(), bytes.size()));
  return bytes;
}

// The agent state as start-up leaves it for a run: the service address and the prepared (empty) inventory call.
inline TAgentState PreparedState(const std::string& serviceUrl) {
  TAgentState state;
  state.FServiceUrl = serviceUrl;
  state.FRequestDocument = std::make_shared<XmlDocument>(XmlDocument::NewCall());
  BeginCall(*state.FRequestDocument, "kelto.checkDrivers");
  return state;
}

// The working folders with root as the temporary folder, each ending in a delimiter.
inline TAgentFolders WorkingFoldersUnder(const std::filesystem::path& root) {
  // Joined as the workflow joins them, so the paths it reports compare equal as text.
  const std::string temp = root.string() + "/", work = temp + kWorkingFolderName + "/";
  return {temp, work + kDownloadFolderName + "/", work + kPackageFolderName + "/", work + kToolsFolderName + "/"};
}

// The driver service and the file hosts behind the transport port. Replies are handed out in order; a
// hook may run inside a transfer, as the user's Exit would.
class FakeService : public ITransport, public FakeLogged {
 public:
  struct TPosted {
    std::string Address;
    std::string Call;  // the inflated request body
  };
  std::vector<TPosted> Posts;
  std::deque<std::string> Replies;
  std::map<std::string, std::string> Files;  // address -> content
  std::vector<std::string> Fetched;
  std::function<void(const std::string& address)> DuringTransfer;
  TWorkHandler Work;

  void Post(const std::string& Address, TStream& Request, TStream& Response) override {
    Posts.push_back({Address, Inflate(ReadAll(Request))});
    Record("post " + Address);
    if (DuringTransfer) DuringTransfer(Address);
    const std::string reply = Replies.empty() ? std::string() : Replies.front();
    if (!Replies.empty()) Replies.pop_front();
    Response.Write(reply.data(), reply.size());
    Response.SetPosition(0);
  }
  void Get(const std::string& Address, TStream& Destination, std::int64_t) override {
    Fetched.push_back(Address);
    Record("get " + Address);
    const auto file = Files.find(Address);
    if (file != Files.end()) {
      // Two reports per file, as a client reports chunks; the last one is the whole file.
      Destination.Write(file->second.data(), file->second.size() / 2);
      if (Work) Work(TWorkMode::Read, static_cast<std::int64_t>(file->second.size() / 2));
      if (DuringTransfer) DuringTransfer(Address);
      Destination.Write(file->second.data() + file->second.size() / 2, file->second.size() - file->second.size() / 2);
      if (Work) Work(TWorkMode::Read, static_cast<std::int64_t>(file->second.size()));
    } else if (DuringTransfer) {
      DuringTransfer(Address);
    }
    Destination.SetPosition(0);
  }
  void Abort() override {}
  std::uint32_t LastRequestThread() const override { return 0; }
  bool RequestInFlight() const override { return false; }
  void SetWorkHandler(TWorkHandler handler) override { Work = std::move(handler); }
  std::string LastFailure() const override { return {}; }
};

struct FakeWindow : IAgentWindow, FakeLogged {
  int Activations = 0;
  void ActivateApplication() override {
    ++Activations;
    Record("activate");
  }
};

struct FakeDownload : IPackageDownload {
  std::vector<TPackageList> Received;
  void DownloadPackages(TPackageList& packages) override { Received.push_back(packages); }
};

struct FakeInstallation : IPackageInstallation {
  std::vector<TPackageList> Received;
  std::function<void()> During;
  void InstallPackages(const TPackageList& packages) override {
    Received.push_back(packages);
    if (During) During();
  }
};

struct FakeProgressView : IProgressView, FakeLogged {
  std::vector<std::string> Hints;
  std::map<TProgressBarId, std::pair<std::int32_t, std::int32_t>> Bars;  // position, maximum
  bool Visible = false;
  int Shows = 0;
  void ShowProgressBar(TProgressBarId bar, std::int32_t position, std::int32_t maximum) override {
    Bars[bar] = {position, maximum};
    Record(std::string("bar ") + (bar == TProgressBarId::Current ? "Current " : "Total ") + std::to_string(position) +
           "/" + std::to_string(maximum));
  }
  void SetProgressBarsVisible(bool visible) override {
    Visible = visible;
    Shows += visible;
    Record(visible ? "bars shown" : "bars hidden");
  }
  void SetTrayHint(const std::string& hint) override {
    Hints.push_back(hint);
    Record("hint " + hint);
  }
};

struct FakeTools : IToolResources {
  std::map<std::string, std::string> Resources = {
      {"7Z_EXE", "7z console"}, {"7Z_DLL", "7z library"}, {"DEVCON32", "devcon x86"}, {"DEVCON64", "devcon x64"}};
  // SHA-256 of each resource above, in hex (sha256sum); a test that changes a resource sets its digest too.
  std::map<std::string, std::string> Sha256Hex = {
      {"7Z_EXE", "5a6ef7ff4346f683f5654e0cc171cbca3900d1263163e30a6748b972d6331eaf"},
      {"7Z_DLL", "4a48bcc40a477808f430e33124872da3027558626397f2f7157195bfdd6ece72"},
      {"DEVCON32", "ba773d35dec8dfb6d512cf90e8d237d7262cd6d956017c33ca10ebea2d5a281a"},
      {"DEVCON64", "0d4fd88ceb5fec8be83c8fd059f6548d5ffc0bdd797bf9008072ac9822ca29c1"}};
  std::string_view Tool(const std::string& name) override { return Resources.at(name); }
  std::string Sha256(const std::string& name) override {
    const std::string& hex = Sha256Hex.at(name);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  }
};

// The working folder's file system on the real disk: every folder it makes reports what a folder for administrators
// only reports, anything else what a folder of the user's own does, and a symbolic link stands for a junction.
// A test can make an entry undeletable, or change what a path reports right after it was made.
struct FakeFolderSecurity : IFolderSecurity, FakeLogged {
  std::set<std::string> Made;
  std::set<std::string> Undeletable;
  std::map<std::string, TFolderFacts> Reports;  // path -> what Open reports of its owner and access list
  std::function<void(const std::string& path)> AfterCreate;
  int Suffixes = 0;

  static TFolderFacts AdministratorsOnly() {
    TFolderFacts facts;
    facts.Directory = facts.LocalWithAcls = facts.DaclPresent = facts.DaclProtected = true;
    facts.Owner = TTrusteeKind::Administrators;
    facts.Entries = {{TTrusteeKind::Administrators, true, 0x1F01FF, false},
                     {TTrusteeKind::System, true, 0x1F01FF, false}};
    return facts;
  }
  static TFolderFacts UsersOwn() {
    TFolderFacts facts = AdministratorsOnly();
    facts.Owner = TTrusteeKind::Other;
    facts.DaclProtected = false;
    for (TAccessEntry& entry : facts.Entries) entry.Inherited = true;
    facts.Entries.push_back({TTrusteeKind::Other, true, 0x1F01FF, true});
    return facts;
  }

  class Entry : public TOpenedEntry {
   public:
    Entry(FakeFolderSecurity& owner, TOpenFor purpose) : owner_(owner), purpose_(purpose) {}
    std::vector<std::string> Children() override {
      owner_.Record("list " + FinalPath);
      std::vector<std::string> children;
      for (const auto& child : std::filesystem::directory_iterator(FinalPath))
        children.push_back(FinalPath + "/" + child.path().filename().string());
      return children;
    }
    bool Delete() override {
      owner_.Record("delete " + FinalPath);
      std::error_code error;
      return purpose_ == TOpenFor::Removing && !owner_.Undeletable.count(FinalPath) &&
             std::filesystem::remove(FinalPath, error) && !error;
    }

   private:
    FakeFolderSecurity& owner_;
    TOpenFor purpose_;
  };

  bool Exists(const std::string& Path) override {
    return std::filesystem::exists(std::filesystem::symlink_status(Path));
  }
  std::unique_ptr<TOpenedEntry> Open(const std::string& Path, TOpenFor Purpose) override {
    if (!Exists(Path)) return nullptr;
    auto entry = std::make_unique<Entry>(*this, Purpose);
    const auto reported = Reports.find(Path);
    entry->Facts = reported != Reports.end() ? reported->second : Made.count(Path) ? AdministratorsOnly() : UsersOwn();
    const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(Path));
    entry->Facts.ReparsePoint = link;
    entry->Facts.Directory =
        std::filesystem::is_directory(link ? std::filesystem::status(Path) : std::filesystem::symlink_status(Path));
    entry->FinalPath = Path;
    return entry;
  }
  bool CreateProtected(const std::string& Path) override {
    Record("create " + Path);
    std::error_code error;
    if (Exists(Path) || !std::filesystem::create_directory(Path, error)) return false;
    Made.insert(Path);
    Reports.erase(Path);
    if (AfterCreate) AfterCreate(Path);
    return true;
  }
  // 16 hexadecimal digits, as the adapter makes them: "0000000000000001", "0000000000000002", ...
  std::string UniqueSuffix() override { return UniqueSuffixNumber(++Suffixes); }
  static std::string UniqueSuffixNumber(int n) {
    const std::string digits = std::to_string(n);
    return std::string(16 - digits.size(), '0') + digits;
  }
};

// Every run ends with exit code 0 and no report unless Outcome says otherwise.
struct FakeRunner : IProcessRunner, FakeLogged {
  struct TRun {
    std::string File, Parameters, Directory;
    std::uint32_t TimeoutMs;
    std::string ReportFile;
  };
  std::vector<TRun> Runs;
  std::function<TRunResult(const TRun&)> Outcome;
  TRunResult RunHidden(const std::string& File, const std::string& Parameters, const std::string& Directory,
                       std::uint32_t TimeoutMs, const std::string& ReportFile) override {
    Runs.push_back({File, Parameters, Directory, TimeoutMs, ReportFile});
    Record("run " + File + " " + Parameters);
    return Outcome ? Outcome(Runs.back()) : TRunResult{TRunOutcome::Ended, 0, ""};
  }
};

// Present devices by the id they carry; a test changes them as an install would.
struct FakeDeviceDrivers : IDeviceDrivers {
  std::map<std::string, std::vector<TDeviceDriver>> Devices;  // by hardware id
  int Reads = 0;
  std::vector<TDeviceDriver> PresentDevices(const std::string& HardwareId) override {
    ++Reads;
    const auto found = Devices.find(HardwareId);
    return found == Devices.end() ? std::vector<TDeviceDriver>() : found->second;
  }
  // What Wine's installer does for a devcon run 'update "<inf>" "<id>"': every device with the id records the INF
  // under its own name and keeps its version. Arguments with escaped quotes match no device.
  void Install(const FakeRunner::TRun& devcon) {
    std::vector<std::string> quoted;
    for (size_t open = devcon.Parameters.find('"'); open != std::string::npos;) {
      const size_t close = devcon.Parameters.find('"', open + 1);
      if (close == std::string::npos) break;
      quoted.push_back(devcon.Parameters.substr(open + 1, close - open - 1));
      open = devcon.Parameters.find('"', close + 1);
    }
    if (quoted.size() != 2) return;
    const std::string name = quoted[0].substr(quoted[0].find_last_of("\\/") + 1);
    for (TDeviceDriver& device : Devices[quoted[1]]) device.Driver.InfPath = name;
  }
};

// System Restore: Begin answers BeginResult; each call is recorded as "begin <description>", "end keep",
// "end cancel".
struct FakeRestorePoint : IRestorePoint, FakeLogged {
  TRestorePointResult BeginResult{true, ""};
  bool EndSucceeds = true;
  std::vector<std::string> Calls;
  TRestorePointResult Begin(const std::string& Description) override {
    Calls.push_back("begin " + Description);
    Record(Calls.back());
    return BeginResult;
  }
  bool End(bool Keep, std::string& Reason) override {
    Calls.push_back(Keep ? "end keep" : "end cancel");
    Record(Calls.back());
    if (!EndSucceeds) Reason = "System Restore refused";
    return EndSucceeds;
  }
};

// Each line as "event|field|field...".
struct FakeRunLog : IRunLog {
  std::vector<std::string> Lines;
  void Write(const std::string& Event, const std::vector<std::string>& Fields) override {
    std::string line = Event;
    for (const std::string& field : Fields) line += "|" + field;
    Lines.push_back(line);
  }
};

struct FakeRebooter : IRebooter, FakeLogged {
  int Reboots = 0;
  void Reboot() override {
    ++Reboots;
    Record("reboot");
  }
};

}  // namespace kelto::fakes
