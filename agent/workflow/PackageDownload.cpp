#include "workflow/PackageDownload.h"

#include "ports/FileSystem.h"
#include "ports/Streams.h"
#include "workflow/FileSignature.h"
#include "workflow/PackageVerification.h"

namespace kelto {
namespace {

// Clears FDownloading, hides the bars and lets the working folders go however the download ends.
class TDownloadScope {
 public:
  TDownloadScope(TAgentState& state, TProgressBars& bars, TWorkingFolders& folders)
      : state_(state), bars_(bars), folders_(folders) {}
  ~TDownloadScope() {
    state_.FDownloading = false;
    bars_.SetVisible(false);
    folders_.Close();
  }
  TDownloadScope(const TDownloadScope&) = delete;
  TDownloadScope& operator=(const TDownloadScope&) = delete;

 private:
  TAgentState& state_;
  TProgressBars& bars_;
  TWorkingFolders& folders_;
};

constexpr unsigned char kStatusError = 1;
constexpr int kRefusedDelay = 5000;

std::string FirstTwoBytes(TStream& file) {
  char bytes[2];
  file.SetPosition(0);
  return std::string(bytes, file.Read(bytes, sizeof bytes));
}

}  // namespace

void TPackageDownload::DownloadPackages(TPackageList& packages) {
  TDownloadScope scope(state_, bars_, folders_);
  status_.StatusMessage("Downloading files...", 2000, 2);
  folders_.Open();
  tools_.Write(folders_.Folders().ToolsFolder);

  bars_.SetPosition(TProgressBarId::Current, 0);
  bars_.SetPosition(TProgressBarId::Total, 0);
  bars_.SetVisible(true);
  bars_.SetMax(TProgressBarId::Total, state_.FTotalSize);
  state_.FTotalSize = 0;

  state_.FDownloading = true;
  std::vector<std::unique_ptr<THeldFile>> held;
  const bool fetched = FetchPackages(packages, held);
  state_.FDownloading = false;
  if (fetched) installation_.InstallPackages(packages);
}

void TPackageDownload::Refuse(TPackage& package, const std::string& path) {
  package.Refused = true;
  DeleteFileAt(path);
  status_.StatusMessage(PackageRefusedMessage(package.MatchingDeviceId), kRefusedDelay, kStatusError);
}

bool TPackageDownload::FetchPackages(TPackageList& packages, std::vector<std::unique_ptr<THeldFile>>& held) {
  for (size_t i = 0; i < packages.size(); ++i) {
    TPackage& package = packages[i];
    bars_.SetMax(TProgressBarId::Current, package.Size);
    const std::string base = folders_.Folders().DownloadFolder + std::to_string(i);
    {
      TFileStream file(base + ".tmp", TFileStream::Mode::Create);
      transport_.Get(package.Url, file, package.Size);
      if (state_.FTerminating) return false;
      package.FileExt = FileExtFromSignature(FirstTwoBytes(file));
    }
    // Either may fail (a file in use); whatever then carries the final name is what gets checked and held.
    DeleteFileAt(base + package.FileExt);
    MoveFileTo(base + ".tmp", base + package.FileExt);
    TPackageCheck check = CheckPackage(packageKey_, files_, base + package.FileExt, package);
    if (check.Verdict == TPackageVerdict::Refused)
      Refuse(package, base + package.FileExt);
    else if (check.File)
      held.push_back(std::move(check.File));
    state_.FTotalSize = AddSizes(state_.FTotalSize, package.Size);
  }
  return true;
}

void TPackageDownload::IdHTTPWork(TWorkMode, std::int64_t AWorkCount) {
  bars_.SetPosition(TProgressBarId::Current, AWorkCount);
  bars_.SetPosition(TProgressBarId::Total, AWorkCount + state_.FTotalSize);
  // During the search session's exchanges the bars move unseen and the hint stays.
  if (!state_.FDownloading) return;
  bars_.SetTrayHint(
      DownloadHint(bars_.Bar(TProgressBarId::Current).Percent(), bars_.Bar(TProgressBarId::Total).Percent()));
}

}  // namespace kelto
