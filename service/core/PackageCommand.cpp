/*
 * Implements the administrator's package command and the shared way commands open an existing
 * database. runPackageCommand checks the verb and its FILE operand, parses the remaining words as
 * service options, then runs the action inside onExistingStorage. onExistingStorage turns a
 * missing database or a StorageError into exit code 1. Pause and resume change the paused set;
 * promote and block change the package's recorded rollout state. Each change is written as an
 * audit entry with its before and after.
 */
#include "core/PackageCommand.h"

#include "formats/Printable.h"
#include "storage/OpenStorage.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>

namespace kelto::service {

namespace {

constexpr std::size_t kMaxShown = 256;
constexpr const char* kUsage =
    "usage: kelto-service package list|pause FILE|resume FILE|promote FILE|block FILE [--database URL | --data-dir "
    "DIR]\n"
    "                             [--catalogue DIR]\n";

std::string shown(const std::string& text) {
  return printable(text, kMaxShown);
}

void list(Storage& storage, std::ostream& out) {
  const std::vector<PackageStanding> standings = storage.packageStandings();
  if (standings.empty()) out << "no install results reported and no package paused\n";
  for (const PackageStanding& p : standings) {
    out << shown(p.package) << ": " << (p.paused ? "paused: " + shown(p.pauseReason) : std::string("offered")) << "\n";
    // An empty hardware id is shown as a placeholder instead of leaving nothing before the colon.
    for (const PackageCounts& c : p.counts)
      out << "  " << (c.hardwareId.empty() ? std::string("(no hardware id)") : shown(c.hardwareId)) << ": "
          << c.installs << " installs, " << c.failures << " failed, " << c.rollbacks << " rolled back\n";
  }
}

// A package is named as the catalogue folder holds it, so a pause reaches the file the service offers.
bool inCatalogue(const ServiceConfig& config, const std::string& package) {
  const std::filesystem::path relative(package);
  // Absolute paths and any .. part are refused before the disk is touched, so the check never
  // looks outside catalogueDir; a/../b is refused even though it would stay inside.
  if (package.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative)
    if (part == "..") return false;
  return std::filesystem::is_regular_file(config.catalogueDir / relative);
}

void audit(Storage& storage, const std::string& action, const std::string& subject, const std::string& before,
           const std::string& after) {
  storage.fleet().addAudit(
      StoredAuditEntry{0, secondsSinceEpoch(), std::string(kCommandLineUser), "", action, subject, before, after});
}

// promote: pilot to broad; block: never offered again, whatever comes back to the catalogue under that name.
int changeState(const ServiceConfig& config, Storage& storage, const std::string& verb, const std::string& package,
                std::ostream& out, std::ostream& err) {
  FleetStore& fleet = storage.fleet();
  const std::int64_t now = secondsSinceEpoch();
  const std::string_view wanted = verb == "promote" ? kBroadState : kBlockedState;
  // Registering with the blocked state lets a package that is in the catalogue folder but not yet
  // recorded be blocked. A name the database has from earlier is still found in packageStates
  // below.
  if (verb == "block" && inCatalogue(config, package)) fleet.registerPackages({package}, wanted, now);
  const auto states = fleet.packageStates();
  const auto known = std::find_if(states.begin(), states.end(), [&](const auto& s) { return s.package == package; });
  if (known == states.end()) {
    err << "kelto-service: " << shown(package) << " is not a package the catalogue has or had\n";
    return 1;
  }
  // Promote only moves a package out of pilot; one already broad or blocked is refused and its
  // current state is shown.
  if (verb == "promote" && known->state != kPilotState) {
    err << "kelto-service: " << shown(package) << " is not in pilot but " << known->state << "\n";
    return 1;
  }
  const auto before = fleet.setPackageState(package, wanted, now);
  audit(storage, "package." + verb, package, before.value_or(""), std::string(wanted));
  out << shown(package) << ": " << wanted << (verb == "block" ? ": never offered again" : ": offered to every ring")
      << "\n";
  return 0;
}

}  // namespace

std::unique_ptr<Storage> openExistingStorage(const ServiceConfig& config, std::ostream& err) {
  const auto file = config.dataDir / "kelto-service.sqlite";
  // The existence test applies only to the SQLite file; a --database URL is always handed on to
  // openStorage.
  if (config.database.empty() && !std::filesystem::exists(file)) return nullptr;
  std::string description;
  return openStorage(
      config.database, config.dataDir, 1, [&err](const std::string& m) { err << m << "\n"; }, description);
}

int onExistingStorage(const ServiceConfig& config, std::ostream& err, const std::function<int(Storage&)>& work) {
  try {
    const auto storage = openExistingStorage(config, err);
    if (!storage) {
      err << "kelto-service: no database in " << config.dataDir.string() << " (see --data-dir and --database)\n";
      return 1;
    }
    return work(*storage);
  } catch (const StorageError& e) {
    err << "kelto-service: database: " << e.message << "\n";
    return 1;
  }
}

int runPackageCommand(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  const std::string verb = words.empty() ? std::string() : words.front();
  const bool named = verb == "pause" || verb == "resume" || verb == "promote" || verb == "block";
  if (verb != "list" && !named) {
    err << kUsage;
    return 2;
  }
  // Named verbs take FILE as words[1], so options start at index 2; list has no operand, so they
  // start at 1.
  const std::size_t optionsFrom = named ? 2 : 1;
  // A FILE that begins with -- means the operand was left out, as in pause --data-dir DIR, so it
  // is a usage error rather than a package named --data-dir.
  if (words.size() < optionsFrom || (named && words[1].rfind("--", 0) == 0)) {
    err << kUsage;
    return 2;
  }
  ServiceConfig config;
  try {
    config = parseServiceConfig(std::vector<std::string>(words.begin() + optionsFrom, words.end()));
  } catch (const std::exception& e) {
    err << "kelto-service: " << e.what() << "\n";
    return 2;
  }
  return onExistingStorage(config, err, [&](Storage& storage) {
    if (verb == "list") {
      list(storage, out);
      return 0;
    }
    const std::string& package = words[1];
    if (verb == "promote" || verb == "block") return changeState(config, storage, verb, package, out, err);
    if (verb == "pause") {
      if (!inCatalogue(config, package)) {
        err << "kelto-service: " << shown(package) << " is not a package file below " << config.catalogueDir.string()
            << "\n";
        return 1;
      }
      // Pausing a package that is already paused still rewrites the pause and audits it as paused
      // to paused.
      const bool wasPaused = storage.pausedPackages().count(package) > 0;
      storage.setPaused(package, std::string(kAdministratorPause), secondsSinceEpoch());
      audit(storage, "package.pause", package, wasPaused ? "paused" : "offered", "paused");
      out << shown(package) << ": paused: " << kAdministratorPause << "\n";
      return 0;
    }
    // Resume is refused unless the package is paused now, so its audit always records paused to
    // offered.
    if (!storage.pausedPackages().count(package)) {
      err << "kelto-service: " << shown(package) << " is not paused\n";
      return 1;
    }
    storage.setPaused(package, std::nullopt, secondsSinceEpoch());
    audit(storage, "package.resume", package, "paused", "offered");
    out << shown(package) << ": offered again; its earlier reports no longer count towards a pause\n";
    return 0;
  });
}

}  // namespace kelto::service
