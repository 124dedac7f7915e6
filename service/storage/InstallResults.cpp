#include "storage/InstallResults.h"

#include <algorithm>

namespace kelto::service {

ResultKind resultKindOf(bool rollback, std::string_view outcome) {
  const bool devconRan = outcome == "installed" || outcome == "restart-needed" || outcome == "failed";
  if (rollback) return devconRan ? ResultKind::RolledBack : ResultKind::NotCounted;
  // A package that would not unpack is broken. A refused tool, a refused signature (as likely the service's signing
  // or the way there as the package) or an INF path leading out of the package never let the driver reach the device.
  if (outcome == "installed" || outcome == "restart-needed") return ResultKind::Installed;
  if (outcome == "failed" || outcome == "unpack-failed") return ResultKind::Failed;
  return ResultKind::NotCounted;
}

std::pair<ResultKind, ResultKind> sameCount(ResultKind kind) {
  if (kind == ResultKind::RolledBack) return {kind, kind};
  return {ResultKind::Installed, ResultKind::Failed};
}

PackageCounts countsOf(const StoredInstallResult& result) {
  PackageCounts counts{result.hardwareId, 0, 0, 0};
  counts.installs = result.kind == ResultKind::Installed || result.kind == ResultKind::Failed;
  counts.failures = result.kind == ResultKind::Failed;
  counts.rollbacks = result.kind == ResultKind::RolledBack;
  return counts;
}

std::vector<std::string> distinctPackages(std::vector<std::string> packages) {
  std::sort(packages.begin(), packages.end());
  packages.erase(std::unique(packages.begin(), packages.end()), packages.end());
  return packages;
}

std::optional<std::string> automaticPauseReason(const RecentResults& recent, const PausePolicy& policy) {
  if (policy.minInstalls == 0 || recent.installs < policy.minInstalls) return std::nullopt;
  // A rollback of an install older than the window could otherwise count more bad installs than there are.
  const std::int64_t bad = std::min(recent.installs, recent.failures + recent.rollbacks);
  if (bad * 100 < recent.installs * policy.failurePercent) return std::nullopt;
  return std::to_string(bad) + " of " + std::to_string(recent.installs) + " installs failed or were rolled back";
}

}  // namespace kelto::service
