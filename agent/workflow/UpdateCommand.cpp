#include "workflow/UpdateCommand.h"

#include <algorithm>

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

}  // namespace

TUpdateCommand::TUpdateCommand(TAgentState& State, const TUpdateCommandPorts& Ports) : state_(State), ports_(Ports) {}

std::uint32_t TUpdateCommand::AgentVersion() {
  return ports_.Version.FileVersion().value_or(kNoVersionResource);
}

void TUpdateCommand::Status(const std::string& Text) {
  ports_.Status.StatusMessage(Text, kStatusDelay, kStatusInformation);
}

bool TUpdateCommand::AllVerified(const std::vector<TFetchedFile>& Fetched,
                                 const std::vector<std::pair<std::string, std::string>>& Signatures) {
  for (const TFetchedFile& file : Fetched) {
    // The last signature named for the file counts, as the last file of a name is the one fetched.
    const auto signature = std::find_if(Signatures.rbegin(), Signatures.rend(),
                                        [&](const auto& entry) { return SameFileName(entry.first, file.Name); });
    if (signature == Signatures.rend() || !ports_.Verifier.VerifyFile(file.Temporary, signature->second)) return false;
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
  XmlDocument call = XmlDocument::NewCall();
  XmlElement& members = BeginCall(call, "kelto.checkCompatibility");
  AddSessionId(members, state_.FSessionId);
  AddSystemId(members, state_.FSystemId);
  AddIntegerMember(members, "protocolVersion", static_cast<std::int32_t>(kProtocolVersion));
  AddIntegerMember(members, "softwareVersion", static_cast<std::int32_t>(AgentVersion()));
  XmlDocument reply;
  if (!Exchange(call, kCheckCompatibilityPath, reply)) return;
  Info = ReadCompatibilityInfo(reply);
}

void TUpdateCommand::UpdateSoftware() {
  Status("Updating the software...");
  XmlDocument call = XmlDocument::NewCall();
  XmlElement& members = BeginCall(call, "kelto.updateSoftware");
  AddSessionId(members, state_.FSessionId);
  AddSystemId(members, state_.FSystemId);
  XmlDocument reply;
  if (!Exchange(call, kUpdateSoftwarePath, reply)) return;

  std::vector<const XmlElement*> files;
  if (const XmlElement* member = FirstMemberNamed(ReplyStruct(reply), "files"))
    files = member->RequiredChild("value").RequiredChild("struct").Members();

  const std::string exe = ports_.Process.ExeName();
  const std::string exeName = ExecutableName(exe);
  const std::string dir = ExecutableFolder(exe);
  // Nothing fetched takes its place before every file has verified, so an update lands whole or not at all.
  std::vector<TFetchedFile> fetched;
  std::vector<std::pair<std::string, std::string>> signatures;  // signed file name, signature
  for (const XmlElement* file : files) {
    if (state_.FTerminating) return;
    const std::string& name = file->RequiredChild("name").Text();
    const std::string& address = file->RequiredChild("value").RequiredChild("string").Text();
    const TUpdateFileKind kind = ClassifyUpdateFile(name, exeName);
    switch (kind) {
      case TUpdateFileKind::Skipped:
        continue;
      case TUpdateFileKind::Signature: {
        TMemoryStream signature;
        ports_.Transport.Get(address, signature, kSizeNotAnnounced);
        signatures.emplace_back(SignedFileName(name), signature.Bytes());
        break;
      }
      case TUpdateFileKind::Executable:
      case TUpdateFileKind::Beside: {
        const bool executable = kind == TUpdateFileKind::Executable;
        const std::string target = executable ? exe : dir + name;
        // A name given twice is fetched again into the same temporary file; only the last one counts.
        std::erase_if(fetched, [&](const TFetchedFile& earlier) { return SameFileName(earlier.Target, target); });
        fetched.push_back({name, target, target + std::string(kFetchedFileSuffix), executable});
        TFileStream temporary(fetched.back().Temporary, TFileStream::Mode::Create);
        ports_.Transport.Get(address, temporary, kSizeNotAnnounced);
        break;
      }
    }
  }
  if (state_.FTerminating) return;

  // Never put in place, nor restart into, a file that is not ours: the agent runs elevated and loads what lies
  // beside it, and a restart would only be offered the same update again.
  if (!AllVerified(fetched, signatures)) {
    for (const TFetchedFile& file : fetched) ports_.Process.DeleteFile(file.Temporary);
    ports_.Status.StatusMessage(kUpdateNotVerified, kErrorDelay, kStatusError);
    return;
  }
  for (const TFetchedFile& file : fetched) {
    if (!file.Executable) continue;
    ports_.Process.RenameFile(exe, exe + std::string(kPreviousExecutableSuffix));
    ports_.Process.RenameFile(file.Temporary, exe);
  }
  for (const TFetchedFile& file : fetched) {
    if (file.Executable) continue;
    if (ports_.Process.FileExists(file.Target)) ports_.Process.DeleteFile(file.Target);
    ports_.Process.RenameFile(file.Temporary, file.Target);
  }

  Status("The software is updated.");
  ports_.Process.Sleep(kRestartPause);
  ports_.TrayIcon.RemoveTrayIcon();
  ports_.Process.ReleaseInstanceGuard();
  ports_.Shell.Open(exe);
  ports_.Window.Close();
}

}  // namespace kelto
