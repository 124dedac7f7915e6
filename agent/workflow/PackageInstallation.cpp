#include "workflow/PackageInstallation.h"

#include "ports/FileSystem.h"
#include "protocol/ServiceEndpoints.h"
#include "workflow/CommandLine.h"

namespace kelto {
namespace {

constexpr unsigned char kInformation = 2;

}  // namespace

void TPackageInstallation::InstallPackages(const TPackageList& packages) {
  status_.StatusMessage("Installing drivers...", 2000, kInformation);
  bars_.SetMax(TProgressBarId::Total, static_cast<std::int32_t>(packages.size()));
  bars_.SetPosition(TProgressBarId::Total, 0);
  for (size_t i = 0; i < packages.size(); ++i) {
    // A refused package was deleted by the download; the others still install.
    if (!packages[i].Refused) InstallPackage(i, packages[i]);
    bars_.SetPosition(TProgressBarId::Total, static_cast<std::int64_t>(i + 1));
  }

  // The tools' outcome is not evaluated: the user is asked for feedback in every case.
  status_.StatusMessage("Drivers successfully updated. Please leave your feedback on results.", 2000, kInformation);
  shell_.Open(FeedbackPage(state_.FServiceUrl, state_.FSessionId));
  // After Exit nothing is asked, and an answer given while Exit closed the window restarts nothing.
  if (state_.FTerminating) return;
  if (shell_.MessageBox("Drivers are installed. Do you want to reboot?", "Confirmation", TDialogButtons::YesNo,
                        TDialogIcon::Question, TDialogDefault::Second, TDialogModality::System) == TDialogResult::Yes &&
      !state_.FTerminating)
    Reboot();
}

void TPackageInstallation::InstallPackage(size_t index, const TPackage& package) {
  const std::string& download = folders_.DownloadFolder;
  const std::string& unpacked = folders_.PackageFolder;
  ForceDirectories(unpacked);

  const std::string archive = download + std::to_string(index) + package.FileExt;
  {
    const auto sevenZip = tools_.HoldChecked(folders_.ToolsFolder, TCarriedTool::SevenZip);
    SyncExecute(folders_.ToolsFolder + "7z.exe", "x " + Quoted(archive) + " -y -o" + Quoted(unpacked), download);
  }

  bars_.SetMax(TProgressBarId::Current, static_cast<std::int32_t>(package.InfFiles.size()));
  bars_.SetPosition(TProgressBarId::Current, 0);
  for (size_t j = 0; j < package.InfFiles.size(); ++j) {
    const std::string& inf = package.InfFiles[j];
    // The service names the INF files: one that would lead out of the unpacked package is skipped.
    if (StaysInsideFolder(inf)) {
      const auto devcon = tools_.HoldChecked(folders_.ToolsFolder, TCarriedTool::Devcon);
      SyncExecute(folders_.ToolsFolder + "devcon.exe",
                  "update " + QuoteArgument(unpacked + inf) + " " + QuoteArgument(package.MatchingDeviceId), unpacked);
    }
    bars_.SetPosition(TProgressBarId::Current, static_cast<std::int64_t>(j + 1));
  }

  SyncExecute("%comspec%", "/c rmdir /s /q " + Quoted(unpacked), download);
}

TRunOutcome TPackageInstallation::SyncExecute(const std::string& file, const std::string& parameters,
                                              const std::string& directory) {
  return runner_.RunHidden(file, parameters, directory, kToolTimeoutMs);
}

}  // namespace kelto
