#pragma once

// What agents report of their installs, the counts kept per package, and when a package is paused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto::service {

// How a reported outcome counts for its package.
enum class ResultKind {
  NotCounted = 0,  // the package's driver never reached the device
  Installed = 1,
  Failed = 2,
  RolledBack = 3,  // the user took the driver back out, whether or not devcon managed
};

// An outcome as the agent names it, of an install or of the undo of one (the same names: "installed" is then rolled
// back).
ResultKind resultKindOf(bool rollback, std::string_view outcome);

struct StoredDriverFacts {
  std::string infPath;
  std::string driverVersion;
  std::string driverDate;
  std::string providerName;
};

struct StoredInstallResult {
  std::string package;  // its catalogue file name; empty when it was not one the service handed out
  std::string packageUrl;
  std::string packageSha256;
  std::string hardwareId;
  std::string infPath;
  std::string outcome;
  std::int64_t windowsError = 0;
  bool restartNeeded = false;
  std::string reason;
  std::string device;
  StoredDriverFacts before;
  StoredDriverFacts after;
  ResultKind kind = ResultKind::NotCounted;
};

// One kelto.reportResults call.
struct StoredResultsReport {
  std::string sessionId;
  std::string systemId;
  bool rollback = false;  // the undo of the session's installs, not the installs
  bool restorePointCreated = false;
  std::string restorePointReason;
  std::vector<StoredInstallResult> results;
};

// Every report ever counted for one package and hardware id; installs include the failed ones.
struct PackageCounts {
  std::string hardwareId;
  std::int64_t installs = 0;
  std::int64_t failures = 0;
  std::int64_t rollbacks = 0;
};

struct PackageStanding {
  std::string package;
  bool paused = false;
  std::string pauseReason;
  std::vector<PackageCounts> counts;  // by hardware id
};

// When reports pause a package: among its most recent `recent` install attempts and rollbacks since it was last
// resumed, at least minInstalls attempts of which failurePercent or more failed or were rolled back.
struct PausePolicy {
  unsigned minInstalls = 10;  // 0: reports never pause a package
  unsigned failurePercent = 30;
  unsigned recent = 50;
};

struct RecentResults {
  std::int64_t installs = 0;
  std::int64_t failures = 0;
  std::int64_t rollbacks = 0;
};

// "7 of 12 installs failed or were rolled back" when the policy pauses the package; nullopt otherwise.
std::optional<std::string> automaticPauseReason(const RecentResults& recent, const PausePolicy& policy);

// The two kinds a session's earlier result must have for this one not to count again: an offer counts once for its
// install, failed or not, and once for its rollback.
std::pair<ResultKind, ResultKind> sameCount(ResultKind kind);
// What one result adds to its package's counts.
PackageCounts countsOf(const StoredInstallResult& result);
// Each package once, for looking at each counted package once after a report.
std::vector<std::string> distinctPackages(std::vector<std::string> packages);

// What `package pause` records.
inline constexpr std::string_view kAdministratorPause = "an administrator paused it";

// A package that reports paused just now, and why.
struct NewPause {
  std::string package;
  std::string reason;
};

}  // namespace kelto::service
