#pragma once

#include "storage/Fleet.h"
#include "storage/SqlDatabase.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::service {

// The fleet's records, written once for both back-ends. Thread-safe; each method is one transaction. Lists come in
// slices with their total, so a page never reads more rows than it shows.
class FleetStore {
 public:
  explicit FleetStore(SqlDatabase& database) : db_(database) {}

  // The ring an operator pinned the machine to; nullopt when none did (the settings' rules decide).
  std::optional<std::string> pinnedRing(const std::string& systemId);
  // The machine's row and its devices as of this check-in; a pinned ring stays, any other becomes `ring`.
  void recordCheckIn(const MachineCheckIn& checkIn, const std::string& ring);
  // What the machine's latest results report said, for the machines list.
  void recordResult(const std::string& systemId, const std::string& summary);
  // Pins a known machine to a ring; returns the ring before, nullopt when the machine never checked in.
  std::optional<std::string> pinRing(const std::string& systemId, const std::string& ring);

  std::vector<RingRow> rings();
  bool unattended(const std::string& ring);
  // Returns whether it was unattended before; nullopt for an unknown ring.
  std::optional<bool> setUnattended(const std::string& ring, bool unattended);

  // Gives each package without a state the initial one, so a later change of the setting leaves it alone.
  void registerPackages(const std::vector<std::string>& packages, std::string_view initialState, std::int64_t now);
  // The packages in a state other than broad, by file name.
  std::map<std::string, std::string> unbroadStates();
  std::vector<PackageStateRow> packageStates();
  // Returns the state before; nullopt when the package has none (it was never in the catalogue). Entering pilot
  // starts the count towards an automatic promotion afresh.
  std::optional<std::string> setPackageState(const std::string& package, std::string_view state, std::int64_t now);
  // Of these packages, promotes from pilot to broad those with at least minInstalls installs since they entered
  // pilot and not one failed or rolled back. Returns the promoted ones.
  std::vector<std::string> promoteProven(const std::vector<std::string>& packages, unsigned minInstalls,
                                         std::int64_t now);

  FleetOverview overview(std::int64_t now);
  Slice<MachineRow> machines(const MachineQuery& query);
  std::optional<MachineRow> machine(const std::string& systemId);
  std::vector<MachineDevice> devices(const std::string& systemId);
  // The machine's sessions still stored, newest first.
  std::vector<MachineRun> runs(const std::string& systemId, std::int64_t limit);
  // Hardware ids no catalogue driver fits, most machines first.
  Slice<MissingDriver> missingDrivers(std::int64_t offset, std::int64_t limit);
  // How many machines were offered each package at their last check-in.
  std::map<std::string, std::int64_t> machinesOffered();
  // Crash reports by signature, most reports first.
  Slice<CrashGroup> crashGroups(std::int64_t offset, std::int64_t limit);
  std::optional<CrashReportRow> crashReport(std::int64_t id);

  void addAudit(const StoredAuditEntry& entry);
  // Newest first.
  Slice<StoredAuditEntry> audit(std::int64_t offset, std::int64_t limit);

 private:
  SqlDatabase& db_;
};

}  // namespace kelto::service
