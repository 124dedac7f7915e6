#pragma once

// What each console page shows, read once and rendered as HTML or JSON alike.

#include "catalogue/CurrentCatalogue.h"
#include "storage/Storage.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelto::service {

// A page's slice of a list: 1-based page number and rows per page.
struct Paging {
  std::int64_t page = 1;
  std::int64_t perPage = 50;

  std::int64_t offset() const { return (page - 1) * perPage; }
};

// The query string's fields, percent-decoded; the last of a repeated name counts.
using QueryFields = std::map<std::string, std::string>;
QueryFields queryFields(const std::string& target);
Paging pagingOf(const QueryFields& fields);
MachineQuery machineQueryOf(const QueryFields& fields);

struct OverviewData {
  FleetOverview fleet;
  std::vector<RingRow> rings;
};

struct MachineRunData {
  MachineRun run;
  std::vector<StoredOffer> offers;
  std::vector<StoredInstallResult> results;
};

struct MachineData {
  MachineRow machine;
  std::vector<MachineDevice> devices;
  std::vector<MachineRunData> runs;
};

struct CatalogueInfData {
  std::string path;
  std::string provider;
  std::string className;
  std::string driverVer;  // "2021-04-01, 10.1.2.3"
  std::vector<std::string> decorations;
};

struct CataloguePackageData {
  std::string package;
  std::string sha256;
  std::uint64_t size = 0;
  std::vector<CatalogueInfData> infs;
  std::vector<std::string> hardwareIds;  // each model line's hardware id once, in the INFs' order
  std::int64_t machines = 0;             // offered it at their last check-in
  std::int64_t installs = 0;
  std::int64_t failures = 0;
  std::int64_t rollbacks = 0;
  std::string state;  // pilot, broad or blocked
  bool paused = false;
  std::string pauseReason;
  bool inCatalogue = true;  // false: only its state is left (blocked, say)
};

struct CatalogueData {
  std::vector<CataloguePackageData> packages;  // the page's slice
  std::int64_t total = 0;
};

// Reads for the pages; thread-safe as the storage is.
class ConsoleData {
 public:
  ConsoleData(Storage& storage, const CurrentCatalogue& catalogue) : storage_(storage), catalogue_(catalogue) {}

  OverviewData overview();
  std::optional<MachineData> machine(const std::string& systemId);
  // sort: name (default), state, machines, failures.
  CatalogueData catalogue(const std::string& sort, bool descending, const Paging& paging);

 private:
  Storage& storage_;
  const CurrentCatalogue& catalogue_;
};

// "7 of 12" as a share: 58 (percent, rounded down); 0 without installs.
std::int64_t failurePercent(std::int64_t installs, std::int64_t failures, std::int64_t rollbacks);

}  // namespace kelto::service
