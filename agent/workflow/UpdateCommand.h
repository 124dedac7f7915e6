#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ports/AgentState.h"
#include "ports/UpdateCommand.h"
#include "ports/MainWindow.h"
#include "ports/Process.h"
#include "ports/Shell.h"
#include "ports/TrayView.h"
#include "ports/Streams.h"
#include "ports/Transport.h"
#include "protocol/XmlDocument.h"
#include "ports/ExecutableVersion.h"
#include "workflow/UpdateSignature.h"
#include "workflow/VersionCheck.h"
#include "ports/TrayIconOwner.h"
#include "ports/FolderFiles.h"
#include "ports/Registry.h"
#include "ports/HeldFile.h"
#include "ports/SignatureVerifier.h"
#include "workflow/UpdateManifest.h"

namespace kelto {

inline constexpr const char* kTrayHintIdle = "Double click the icon to update drivers";
inline constexpr const char* kUpdateNotVerified =
    "The downloaded update failed its authenticity check and was not installed.";
inline constexpr const char* kUpdateWithoutFiles = "The offered update lists no files and was not installed.";
inline constexpr const char* kUpdateDowngrade =
    "The offered update is older than the running program and was not installed.";
inline constexpr const char* kUpdateSameVersionDiffers =
    "The offered update has the running program's version but other files, and was not installed.";
inline constexpr const char* kUpdateAlreadyInstalled = "The offered update is already installed.";
inline constexpr const char* kUpdateFailed = "The software update failed; the previous version was kept.";

struct TUpdateCommandPorts {
  ITransport& Transport;
  IShell& Shell;
  IStatus& Status;
  ITrayView& Tray;
  ITrayIconOwner& TrayIcon;
  IProcess& Process;
  IMainWindow& Window;
  IExecutableVersion& Version;
  ISignatureVerifier& Verifier;  // the update key: checks the signed update manifest
  IFileHolder& Files;            // reads each fetched file's digest
  IFolderFiles& Folder;          // finds the ".tmp" files an abandoned update left beside the executable
  IRegistry& Registry;           // the installed version Apps & features shows
};

// The driver search session that follows a version check with nothing to update.
using TCheckDrivers = std::function<void()>;

// The update command: the version check, the optional self-update, then the driver search session.
class TUpdateCommand : public IUpdateCommand {
 public:
  TUpdateCommand(TAgentState& State, const TUpdateCommandPorts& Ports);

  // Seam for the driver search session; while none is set a run ends after the version check.
  void SetCheckDrivers(TCheckDrivers CheckDrivers) { checkDrivers_ = std::move(CheckDrivers); }

  // Removes the ".tmp" files beside the executable that an update ended by a crash or a kill left; at start-up,
  // before any update can be fetching.
  void RemoveUpdateLeftovers();
  void CheckDriversButtonClick() override;
  void CheckCompatibility(TCompatibilityInfo& Info);
  void UpdateSoftware();

 private:
  // A file of the update, fetched to Temporary and moved to Target once the whole update has verified.
  struct TFetchedFile {
    std::string Target;
    std::string Temporary;
    const TManifestFile* Listed;
  };

  // The number the service compares: major * 65536 + minor, or kNoVersionResource.
  std::uint32_t AgentVersion();
  // Every file the manifest lists lies installed with the listed bytes.
  bool InstalledAsListed(const std::vector<TManifestFile>& Manifest);
  // Every fetched file holds the bytes the manifest lists for it, and every listed file was fetched.
  bool AllMatchManifest(const std::vector<TFetchedFile>& Fetched, const std::vector<TManifestFile>& Manifest);
  // Puts every fetched file in place, each replaced one kept as its ".bak"; on the first failed rename, puts the
  // previous files back and returns false.
  bool SwapIn(const std::vector<TFetchedFile>& Fetched);
  // Apps & features shows the version a self-update installed, when the install entry is this executable's.
  void RecordInstalledVersion(const TFileVersion& Version);
  void Status(const std::string& Text);
  // A Yes to a question box; an answer given while Exit closed the window is no Yes.
  bool Confirmed(const std::string& Text, TDialogIcon Icon);
  void Refuse(const char* Text);
  // Posts the call to the service path; false when Exit stopped it, else the checked reply.
  bool Exchange(const XmlDocument& Call, std::string_view Path, XmlDocument& Reply);
  void RunCommand();

  TAgentState& state_;
  TUpdateCommandPorts ports_;
  TCheckDrivers checkDrivers_;
};

}  // namespace kelto
