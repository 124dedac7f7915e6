#pragma once

#include <zlib.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ports/AgentState.h"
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

// The working folders under root, each ending in a delimiter.
inline TAgentFolders WorkingFoldersUnder(const std::filesystem::path& root) {
  return {root.string() + "/", (root / "Download").string() + "/", (root / "Package").string() + "/",
          (root / "Tools").string() + "/"};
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
  std::string_view Tool(const std::string& name) override { return Resources.at(name); }
};

struct FakeRunner : IProcessRunner, FakeLogged {
  struct TRun {
    std::string File, Parameters, Directory;
    std::uint32_t TimeoutMs;
  };
  std::vector<TRun> Runs;
  std::function<TRunOutcome(const TRun&)> Outcome;
  TRunOutcome RunHidden(const std::string& File, const std::string& Parameters, const std::string& Directory,
                        std::uint32_t TimeoutMs) override {
    Runs.push_back({File, Parameters, Directory, TimeoutMs});
    Record("run " + File + " " + Parameters);
    return Outcome ? Outcome(Runs.back()) : TRunOutcome::Ended;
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
