#include "workflow/PackageInstallation.h"

#include <algorithm>

#include "ports/FileSystem.h"
#include "ports/KeltoException.h"
#include "ports/Streams.h"
#include "protocol/ServiceEndpoints.h"
#include "workflow/CommandLine.h"
#include "workflow/InstallMessages.h"
#include "workflow/ResultsReport.h"
#include "workflow/UpdateRecord.h"

namespace kelto {
namespace {

constexpr unsigned char kInformation = 2;
constexpr unsigned char kWarning = 3;
constexpr int kNotInstalledDelay = 10000;
// An INF is a text of some kilobytes; more is not read to find its version.
constexpr size_t kMaxInfRead = 1 << 20;

std::string ReadInfHead(const std::string& path) {
  try {
    TFileStream file(path, TFileStream::Mode::OpenRead);
    std::string bytes(static_cast<size_t>(std::min<std::int64_t>(file.Size(), kMaxInfRead)), '\0');
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    return bytes;
  } catch (const EKeltoException&) {
    return {};  // devcon then says why there is no INF
  }
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

TInfResult ResultFor(const TPackage& package, const std::string& inf, TInstallOutcome outcome, std::string reason) {
  TInfResult result;
  result.PackageUrl = package.Url;
  result.PackageSha256 = package.Sha256;
  result.HardwareId = package.MatchingDeviceId;
  result.InfPath = inf;
  result.Outcome = outcome;
  result.Reason = std::move(reason);
  result.Device = package.MatchingDeviceId;
  return result;
}

std::string DriverText(const TDriverFacts& driver) {
  if (driver.InfPath.empty()) return "no driver";
  return driver.InfPath + (driver.DriverVersion.empty() ? "" : " " + driver.DriverVersion);
}

}  // namespace

void TPackageInstallation::InstallPackages(const TPackageList& packages) {
  results_.clear();
  restorePoint_ = {false, "no INF file was run"};
  restorePointAsked_ = false;
  ports_.Status.StatusMessage("Installing drivers...", 2000, kInformation);
  bars_.SetMax(TProgressBarId::Total, static_cast<std::int32_t>(packages.size()));
  bars_.SetPosition(TProgressBarId::Total, 0);
  for (size_t i = 0; i < packages.size(); ++i) {
    // A refused package was deleted by the download; the others still install.
    if (packages[i].Refused)
      AddPackageOutcome(packages[i], TInstallOutcome::PackageRefused, "the package failed its authenticity check");
    else
      InstallPackage(i, packages[i]);
    bars_.SetPosition(TProgressBarId::Total, static_cast<std::int64_t>(i + 1));
  }
  EndRestorePoint();
  RecordUpdate();
  Tell();
}

void TPackageInstallation::InstallPackage(size_t index, const TPackage& package) {
  const std::string& download = folders_.DownloadFolder;
  const std::string& unpacked = folders_.PackageFolder;
  ForceDirectories(unpacked);

  const std::string archive = download + std::to_string(index) + package.FileExt;
  std::string unpackFailure;
  try {
    const auto sevenZip = tools_.HoldChecked(folders_.ToolsFolder, TCarriedTool::SevenZip);
    unpackFailure = UnpackFailure(
        SyncExecute(folders_.ToolsFolder + "7z.exe", "x " + Quoted(archive) + " -y -o" + Quoted(unpacked), download));
    if (!unpackFailure.empty()) AddPackageOutcome(package, TInstallOutcome::UnpackFailed, unpackFailure);
  } catch (const EKeltoException& refused) {
    unpackFailure = refused.what();
    AddPackageOutcome(package, TInstallOutcome::ToolRefused, unpackFailure);
  }

  bars_.SetMax(TProgressBarId::Current, static_cast<std::int32_t>(package.InfFiles.size()));
  bars_.SetPosition(TProgressBarId::Current, 0);
  for (size_t j = 0; j < package.InfFiles.size(); ++j) {
    if (unpackFailure.empty()) InstallInf(package, package.InfFiles[j]);
    bars_.SetPosition(TProgressBarId::Current, static_cast<std::int64_t>(j + 1));
  }

  SyncExecute("%comspec%", "/c rmdir /s /q " + Quoted(unpacked), download);
}

void TPackageInstallation::InstallInf(const TPackage& package, const std::string& inf) {
  // The service names the INF files: one that would lead out of the unpacked package is skipped.
  if (!StaysInsideFolder(inf)) {
    results_.push_back(ResultFor(package, inf, TInstallOutcome::Skipped, "its INF path leads out of the package"));
    return;
  }
  TInfResult result = ResultFor(package, inf, TInstallOutcome::Failed, {});
  const std::string infPath = folders_.PackageFolder + inf;
  const TPackageDriver driver{FileNameOf(inf), InfDriverVersion(ReadInfHead(infPath))};
  const std::vector<TDeviceDriver> before = ports_.Drivers.PresentDevices(package.MatchingDeviceId);
  if (!before.empty()) {
    result.Device = before.front().Name.empty() ? package.MatchingDeviceId : before.front().Name;
    result.Before = before.front().Driver;
  }
  BeginRestorePoint();
  try {
    const auto devcon = tools_.HoldChecked(folders_.ToolsFolder, TCarriedTool::Devcon);
    ReadDevconResult(SyncExecute(folders_.ToolsFolder + "devcon.exe",
                                 "update " + QuoteArgument(infPath) + " " + QuoteArgument(package.MatchingDeviceId),
                                 folders_.PackageFolder, folders_.ToolsFolder + "devcon.result"),
                     result);
  } catch (const EKeltoException& refused) {
    result.Outcome = TInstallOutcome::ToolRefused;
    result.Reason = refused.what();
  }

  const std::vector<TDeviceDriver> after = ports_.Drivers.PresentDevices(package.MatchingDeviceId);
  if (!after.empty()) result.After = after.front().Driver;
  // What devcon says is checked against what the devices use now; a restart still to come changes nothing yet.
  if (result.Outcome == TInstallOutcome::Installed) {
    const TDriverFacts none;
    const auto stale = std::find_if(after.begin(), after.end(), [&](const TDeviceDriver& device) {
      const auto earlier = std::find_if(before.begin(), before.end(),
                                        [&](const TDeviceDriver& known) { return known.Name == device.Name; });
      return !UsesPackageDriver(earlier == before.end() ? none : earlier->Driver, device.Driver, driver);
    });
    if (after.empty() || stale != after.end()) {
      result.Outcome = TInstallOutcome::Failed;
      result.Reason = after.empty() ? "no present device has the id " + package.MatchingDeviceId
                                    : "the device still uses " + DriverText(stale->Driver);
    }
  }
  results_.push_back(std::move(result));
}

void TPackageInstallation::AddPackageOutcome(const TPackage& package, TInstallOutcome outcome,
                                             const std::string& reason) {
  std::vector<std::string> infs = package.InfFiles;
  if (infs.empty()) infs.emplace_back();
  // Nothing was installed: the device keeps the driver it has.
  const std::vector<TDeviceDriver> devices = ports_.Drivers.PresentDevices(package.MatchingDeviceId);
  for (const std::string& inf : infs) {
    TInfResult result = ResultFor(package, inf, outcome, reason);
    if (!devices.empty()) {
      if (!devices.front().Name.empty()) result.Device = devices.front().Name;
      result.Before = result.After = devices.front().Driver;
    }
    results_.push_back(std::move(result));
  }
}

void TPackageInstallation::BeginRestorePoint() {
  if (restorePointAsked_) return;
  restorePointAsked_ = true;
  restorePoint_ = ports_.RestorePoint.Begin(kRestorePointDescription);
  ports_.Log.Write("restore-point", {restorePoint_.Created ? "begun" : "not made", restorePoint_.Reason});
}

void TPackageInstallation::EndRestorePoint() {
  if (!restorePoint_.Created) return;
  const bool keep = std::any_of(results_.begin(), results_.end(),
                                [](const TInfResult& result) { return IsInstalled(result.Outcome); });
  std::string reason;
  if (!ports_.RestorePoint.End(keep, reason))
    restorePoint_ = {false, reason};
  else if (!keep)
    restorePoint_ = {false, "cancelled: no driver was installed"};
  ports_.Log.Write("restore-point", {restorePoint_.Created ? "created" : "not made", restorePoint_.Reason});
}

void TPackageInstallation::RecordUpdate() {
  const std::vector<TUpdatedDevice> updated = UpdatedDevices(results_);
  if (updated.empty()) return;
  const bool saved = TUpdateRecord(ports_.Registry).Save(updated);
  ports_.Log.Write("update-record", {saved ? "saved" : "not saved", std::to_string(updated.size())});
}

void TPackageInstallation::Tell() {
  for (const TInfResult& result : results_)
    ports_.Log.Write("install-result", {OutcomeName(result.Outcome), result.HardwareId, result.InfPath,
                                        std::to_string(result.WindowsError), result.Reason, DriverText(result.Before),
                                        DriverText(result.After), result.Device});
  const bool allInstalled = AllInstalled(results_);
  if (allInstalled)
    ports_.Status.StatusMessage("Drivers successfully updated. Please leave your feedback on results.", 2000,
                                kInformation);
  else
    ports_.Status.StatusMessage(NotInstalledMessage(results_), kNotInstalledDelay, kWarning);
  for (const std::string& line : NotInstalledLines(results_)) ports_.Log.Write("not-installed", {line});

  const std::string refused =
      SendResultsReport(ports_.Transport, state_, ReportResultsCall(state_, kReportInstall, restorePoint_, results_));
  ports_.Log.Write("report", {refused.empty() ? "taken" : "not taken", refused});
  // Exit during the report ends the run like any other transfer.
  if (state_.FTerminating) return;

  ports_.Shell.Open(FeedbackPage(state_.FServiceUrl, state_.FSessionId));
  // After Exit nothing is asked, and an answer given while Exit closed the window restarts nothing.
  const std::string question = RebootQuestion(results_);
  if (state_.FTerminating || question.empty()) return;
  if (ports_.Shell.MessageBox(question, "Confirmation", TDialogButtons::YesNo, TDialogIcon::Question,
                              TDialogDefault::Second, TDialogModality::System) == TDialogResult::Yes &&
      !state_.FTerminating)
    Reboot();
}

TRunResult TPackageInstallation::SyncExecute(const std::string& file, const std::string& parameters,
                                             const std::string& directory, const std::string& reportFile) {
  return ports_.Runner.RunHidden(file, parameters, directory, kToolTimeoutMs, reportFile);
}

}  // namespace kelto
