#include "workflow/UpdateCommand.h"

#include <algorithm>

#include "contract/Calls.h"
#include "contract/PackageStatement.h"
#include "contract/Replies.h"
#include "ports/FilePath.h"
#include "protocol/RequestBody.h"
#include "protocol/ServiceEndpoints.h"
#include "protocol/XmlRpc.h"
#include "workflow/ServiceReply.h"
#include "workflow/UpdateFiles.h"

namespace kelto {
namespace {

constexpr int kStatusDelay = 2000;
constexpr unsigned char kStatusInformation = 2;
constexpr unsigned char kStatusError = 1;
constexpr int kErrorDelay = 5000;
constexpr int kRestartPause = 1000;
// The installer's entry in Apps & features.
constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KeltoAgent";

}  // namespace

TUpdateCommand::TUpdateCommand(TAgentState& State, const TUpdateCommandPorts& Ports) : state_(State), ports_(Ports) {}

std::uint32_t TUpdateCommand::AgentVersion() {
  const std::optional<TFileVersion> version = ports_.Version.FileVersion();
  return version ? version->MajorMinor() : kNoVersionResource;
}

void TUpdateCommand::Status(const std::string& Text) {
  ports_.Status.StatusMessage(Text, kStatusDelay, kStatusInformation);
}

void TUpdateCommand::Refuse(const char* Text) {
  ports_.Status.StatusMessage(Text, kErrorDelay, kStatusError);
}

bool TUpdateCommand::AllMatchManifest(const std::vector<TFetchedFile>& Fetched,
                                      const std::vector<TManifestFile>& Manifest) {
  for (const TManifestFile& listed : Manifest)
    if (std::none_of(Fetched.begin(), Fetched.end(), [&](const TFetchedFile& f) { return f.Listed == &listed; }))
      return false;
  for (const TFetchedFile& file : Fetched) {
    const std::unique_ptr<THeldFile> held = ports_.Files.HoldAndHash(file.Temporary);
    if (!held || BytesToHex(held->Sha256) != file.Listed->Sha256Hex) return false;
  }
  return true;
}

bool TUpdateCommand::InstalledAsListed(const std::vector<TManifestFile>& Manifest) {
  const std::string exe = ports_.Process.ExeName();
  const std::string exeName = ExecutableName(exe);
  for (const TManifestFile& listed : Manifest) {
    const bool isExe = ClassifyUpdateFile(listed.Name, exeName) == TUpdateFileKind::Executable;
    const std::unique_ptr<THeldFile> held = ports_.Files.HoldAndHash(isExe ? exe : ExecutableFolder(exe) + listed.Name);
    if (!held || BytesToHex(held->Sha256) != listed.Sha256Hex) return false;
  }
  return true;
}

void TUpdateCommand::RecordInstalledVersion(const TFileVersion& Version) {
  const std::unique_ptr<IRegistryKey> entry =
      ports_.Registry.OpenKey(TRegistryRoot::LocalMachine, kUninstallKey, false);
  if (!entry) return;
  // A copy run from elsewhere leaves the installed one's entry alone.
  const std::optional<TRegistryValue> location = entry->ReadValue("InstallLocation");
  if (!location || location->Type != TRegistryDataType::String) return;
  std::string installed = location->Text;
  std::string folder = ExecutableFolder(ports_.Process.ExeName());
  for (std::string* path : {&installed, &folder})
    while (!path->empty() && (path->back() == '\\' || path->back() == '/')) path->pop_back();
  if (!SameFileName(installed, folder)) return;
  entry->WriteString("DisplayVersion", FileVersionText(Version));
}

bool TUpdateCommand::SwapIn(const std::vector<TFetchedFile>& Fetched) {
  struct TRename {
    std::string From, To;
  };
  std::vector<TRename> done;
  const auto rename = [&](const std::string& from, const std::string& to) {
    if (!ports_.Process.RenameFile(from, to)) return false;
    done.push_back({from, to});
    return true;
  };
  for (const TFetchedFile& file : Fetched) {
    const std::string previous = file.Target + std::string(kPreviousExecutableSuffix);
    if (ports_.Process.FileExists(previous)) ports_.Process.DeleteFile(previous);
    const bool moved = (!ports_.Process.FileExists(file.Target) || rename(file.Target, previous)) &&
                       rename(file.Temporary, file.Target);
    if (moved) continue;
    // Back out in reverse order, so every file the update touched is the one that was there before.
    for (auto undo = done.rbegin(); undo != done.rend(); ++undo) ports_.Process.RenameFile(undo->To, undo->From);
    return false;
  }
  return true;
}

bool TUpdateCommand::Exchange(const XmlDocument& Call, std::string_view Path, XmlDocument& Reply) {
  if (state_.FTerminating) return false;
  TMemoryStream request(CompressRequestBody(Call.Save()));
  TMemoryStream response;
  ports_.Transport.Post(ServiceAddress(state_.FServiceUrl, Path), request, response);
  if (state_.FTerminating) return false;
  Reply = LoadReply(response);
  CheckResponse(Reply, false);
  return true;
}

void TUpdateCommand::RemoveUpdateLeftovers() {
  const std::string dir = ExecutableFolder(ports_.Process.ExeName());
  for (const std::string& path : ports_.Folder.FilesEndingWith(dir, kFetchedFileSuffix))
    ports_.Process.DeleteFile(path);
}

void TUpdateCommand::CheckDriversButtonClick() {
  const std::string exe = ports_.Process.ExeName();
  const std::string installerLeftover = ExecutableFolder(exe) + std::string(kInstallerLeftover);
  if (ports_.Process.FileExists(installerLeftover)) ports_.Process.DeleteFile(installerLeftover);
  const std::string previous = exe + std::string(kPreviousExecutableSuffix);
  if (ports_.Process.FileExists(previous)) ports_.Process.DeleteFile(previous);

  // After Exit the window is gone: nothing more is sent, not even by a check message still queued.
  if (state_.FBusy || state_.FTerminating) return;
  state_.FBusy = true;
  try {
    ports_.Tray.SetHint("");
    state_.FSessionId.clear();
    RunCommand();
  } catch (...) {
    ports_.Tray.SetHint(kTrayHintIdle);
    state_.FBusy = false;
    throw;
  }
  ports_.Tray.SetHint(kTrayHintIdle);
  state_.FBusy = false;
}

bool TUpdateCommand::Confirmed(const std::string& Text, TDialogIcon Icon) {
  const TDialogResult answer = ports_.Shell.MessageBox(Text, "Confirmation", TDialogButtons::YesNo, Icon);
  return answer == TDialogResult::Yes && !state_.FTerminating;
}

void TUpdateCommand::RunCommand() {
  TCompatibilityInfo info;
  CheckCompatibility(info);
  if (state_.FTerminating) return;
  switch (DecideUpdate(info, AgentVersion())) {
    case TUpdateOffer::Required:
      if (Confirmed("Required to update the program to continue. Update?", TDialogIcon::Warning)) UpdateSoftware();
      return;
    case TUpdateOffer::Offered:
      if (Confirmed("Available a new version of the program. Update?", TDialogIcon::Information)) {
        UpdateSoftware();
        return;
      }
      break;
    case TUpdateOffer::None:
      break;
  }
  if (state_.FTerminating || !checkDrivers_) return;
  checkDrivers_();
}

void TUpdateCommand::CheckCompatibility(TCompatibilityInfo& Info) {
  Status("Checking for new version of the program...");
  Info = TCompatibilityInfo();
  const XmlDocument call =
      contract::EncodeCheckCompatibilityCall({{state_.FSessionId, state_.FSystemId}, kProtocolVersion, AgentVersion()});
  XmlDocument reply;
  if (!Exchange(call, kCheckCompatibilityPath, reply)) return;
  Info = ReadCompatibilityInfo(reply);
}

void TUpdateCommand::UpdateSoftware() {
  Status("Updating the software...");
  XmlDocument reply;
  if (!Exchange(contract::EncodeUpdateSoftwareCall({state_.FSessionId, state_.FSystemId}), kUpdateSoftwarePath, reply))
    return;
  const contract::TUpdateSoftwareReply update = contract::DecodeUpdateSoftwareReply(reply);
  if (update.Files.empty()) return Refuse(kUpdateWithoutFiles);

  // One signed statement names every file of the update with its digest, and the executable's version: a file
  // served under another name, or an older signed release, does not match it.
  const std::optional<std::string> signature =
      update.ManifestSignatureHex ? HexToBytes(*update.ManifestSignatureHex) : std::nullopt;
  if (!signature || !ports_.Verifier.VerifyMessage(update.Manifest, *signature)) return Refuse(kUpdateNotVerified);
  const std::optional<std::vector<TManifestFile>> manifest = ParseUpdateManifest(update.Manifest);
  if (!manifest) return Refuse(kUpdateNotVerified);

  const std::string exe = ports_.Process.ExeName();
  const std::string exeName = ExecutableName(exe);
  const std::string dir = ExecutableFolder(exe);
  // The release's version is its executable's whole file version: a manifest without it cannot be ordered, and an
  // older build, of the same major.minor too, is refused. An executable without a version resource takes no
  // release but its own.
  const auto executable = std::find_if(manifest->begin(), manifest->end(), [&](const TManifestFile& listed) {
    return ClassifyUpdateFile(listed.Name, exeName) == TUpdateFileKind::Executable;
  });
  if (executable == manifest->end() || !executable->Version) return Refuse(kUpdateNotVerified);
  const TFileVersion running = ports_.Version.FileVersion().value_or(TFileVersion{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
  if (*executable->Version < running) return Refuse(kUpdateDowngrade);
  // The running release again is no update: it may only confirm what is installed, never replace it.
  if (*executable->Version == running) {
    if (!InstalledAsListed(*manifest)) return Refuse(kUpdateSameVersionDiffers);
    return Status(kUpdateAlreadyInstalled);
  }

  // Every fetched file waits under its ".tmp" name until the whole update has verified; whatever ends the update
  // (Exit, an error, a refusal, success) removes those that are left.
  std::vector<TFetchedFile> fetched;
  struct TTemporaryFiles {
    IProcess& Process;
    std::vector<std::string> Paths;
    ~TTemporaryFiles() {
      for (const std::string& path : Paths)
        if (Process.FileExists(path)) Process.DeleteFile(path);
    }
  } temporaries{ports_.Process, {}};
  for (const contract::TUpdateFile& file : update.Files) {
    if (state_.FTerminating) return;
    const TUpdateFileKind kind = ClassifyUpdateFile(file.Name, exeName);
    if (kind == TUpdateFileKind::Skipped) continue;
    const auto listed = std::find_if(manifest->begin(), manifest->end(),
                                     [&](const TManifestFile& entry) { return SameFileName(entry.Name, file.Name); });
    if (listed == manifest->end()) return Refuse(kUpdateNotVerified);
    // Under the name the manifest signed, which the reply may spell in other letter case.
    const std::string target = kind == TUpdateFileKind::Executable ? exe : dir + listed->Name;
    // A name given twice is fetched again into the same temporary file; only the last one counts.
    std::erase_if(fetched, [&](const TFetchedFile& earlier) { return SameFileName(earlier.Target, target); });
    fetched.push_back({target, target + std::string(kFetchedFileSuffix), &*listed});
    temporaries.Paths.push_back(fetched.back().Temporary);
    {
      TFileStream temporary(fetched.back().Temporary, TFileStream::Mode::Create);
      ports_.Transport.Get(file.Url, temporary, kSizeNotAnnounced);
    }
  }
  if (state_.FTerminating) return;

  // Never put in place, nor restart into, a file that is not ours: the agent runs elevated and loads what lies
  // beside it.
  if (!AllMatchManifest(fetched, *manifest)) return Refuse(kUpdateNotVerified);
  if (!SwapIn(fetched)) return Refuse(kUpdateFailed);
  RecordInstalledVersion(*executable->Version);
  // The replaced files beside the executable go now; the running executable's own ".bak" goes with the next run.
  for (const TFetchedFile& file : fetched)
    if (file.Target != exe) ports_.Process.DeleteFile(file.Target + std::string(kPreviousExecutableSuffix));

  Status("The software is updated.");
  ports_.Process.Sleep(kRestartPause);
  ports_.TrayIcon.RemoveTrayIcon();
  ports_.Process.ReleaseInstanceGuard();
  ports_.Shell.Open(exe);
  ports_.Window.Close();
}

}  // namespace kelto
