/*
 * Turns query strings into paging and machine filters, and assembles what the machine and
 * catalogue pages show. The catalogue view joins four sources by package name: the catalogue's
 * packages and INFs, the stored states, the pause standings with their counts, and the machines
 * each package was offered to. It then keeps the catalogued or blocked rows, sorts them and cuts
 * out one page. The machine view reads the machine row, its devices and up to ten recent runs,
 * each with its offers and results.
 */
#include "console/ConsoleData.h"

#include "pages/FormData.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>

namespace kelto::service {

namespace {

// These caps bound a list's offset to 999,999 pages of 500 rows.
constexpr std::int64_t kMaxPerPage = 500;
constexpr std::int64_t kMaxPage = 1'000'000;
constexpr std::int64_t kRunsShown = 10;
constexpr std::size_t kMaxHardwareIds = 200;

// A field that is absent, is not a whole decimal number, or is below 1 yields the fallback, and
// larger values are cut to max. Example: per_page=9999 gives 500, and page=0 or page=2x gives 1.
std::int64_t number(const QueryFields& fields, const std::string& name, std::int64_t fallback, std::int64_t max) {
  const auto found = fields.find(name);
  if (found == fields.end()) return fallback;
  std::int64_t value = 0;
  const std::string& text = found->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return fallback;
  return std::min(value, max);
}

std::string field(const QueryFields& fields, const std::string& name) {
  const auto found = fields.find(name);
  return found == fields.end() ? std::string() : found->second;
}

// Each package with its INFs, their decorations and hardware ids, in one pass over the INFs.
std::vector<CataloguePackageData> packagesOf(const Catalogue& catalogue) {
  std::vector<CataloguePackageData> packages;
  for (const CataloguePackage& package : catalogue.packages()) {
    CataloguePackageData data;
    data.package = package.relativePath;
    data.sha256 = package.sha256;
    data.size = package.size;
    packages.push_back(std::move(data));
  }
  // Holds one set of first hardware ids per package, indexed like packages, so an id repeated
  // across a package's INFs is listed once.
  std::vector<std::set<std::string>> seenIds(packages.size());
  for (const CatalogueInf& inf : catalogue.infs()) {
    // inf.package is the package's position in catalogue.packages(), which is also its position in
    // packages.
    CataloguePackageData& data = packages[inf.package];
    CatalogueInfData infData{inf.pathInPackage,
                             inf.driver.provider,
                             inf.driver.className,
                             inf.driver.stamp.dateText() + ", " + inf.driver.stamp.versionText(),
                             {}};
    std::set<std::string> decorations;
    for (const DriverModel& model : inf.driver.models) {
      const std::string& text = inf.driver.decorationOf(model).text;
      const std::string decoration = text.empty() ? "undecorated" : text;
      if (decorations.insert(decoration).second) infData.decorations.push_back(decoration);
      // Only each model's first id is taken, and none are added once the package has 200.
      if (!model.ids.empty() && data.hardwareIds.size() < kMaxHardwareIds &&
          seenIds[inf.package].insert(model.ids.front()).second)
        data.hardwareIds.push_back(model.ids.front());
    }
    data.infs.push_back(std::move(infData));
  }
  return packages;
}

}  // namespace

QueryFields queryFields(const std::string& target) {
  QueryFields fields;
  const auto question = target.find('?');
  if (question == std::string::npos) return fields;
  // Everything after the first '?' is form-encoded, and assigning by name lets the last value of a
  // repeated name win.
  for (auto& [name, value] : parseFormData(std::string_view(target).substr(question + 1)))
    fields[name] = std::move(value);
  return fields;
}

Paging pagingOf(const QueryFields& fields) {
  return Paging{number(fields, "page", 1, kMaxPage), number(fields, "per_page", 50, kMaxPerPage)};
}

MachineQuery machineQueryOf(const QueryFields& fields) {
  MachineQuery query;
  query.search = field(fields, "q");
  query.ring = field(fields, "ring");
  const std::string filter = field(fields, "filter");
  // Any filter other than these two exact words leaves both flags false.
  query.withoutOffer = filter == "without-offer";
  query.pending = filter == "pending";
  if (const std::string sort = field(fields, "sort"); !sort.empty()) query.sort = sort;
  query.descending = field(fields, "dir") == "desc";
  const Paging paging = pagingOf(fields);
  query.offset = paging.offset();
  query.limit = paging.perPage;
  return query;
}

std::int64_t failurePercent(std::int64_t installs, std::int64_t failures, std::int64_t rollbacks) {
  // Failures plus rollbacks over installs, rounded down and capped at 100. For example, 12
  // installs with 7 failed give 58, 3 installs with 5 failed give 100, and 0 installs give 0
  // without dividing.
  return installs > 0 ? std::min<std::int64_t>(100, (failures + rollbacks) * 100 / installs) : 0;
}

OverviewData ConsoleData::overview() {
  return OverviewData{storage_.fleet().overview(secondsSinceEpoch()), storage_.fleet().rings()};
}

std::optional<MachineData> ConsoleData::machine(const std::string& systemId) {
  auto row = storage_.fleet().machine(systemId);
  if (!row) return std::nullopt;
  MachineData data{std::move(*row), storage_.fleet().devices(systemId), {}};
  for (MachineRun& run : storage_.fleet().runs(systemId, kRunsShown)) {
    // The session id is copied out first, so the offers and results lookups do not read from run
    // after it has been moved into the row.
    const std::string id = run.sessionId;
    data.runs.push_back(MachineRunData{std::move(run), storage_.offers(id), storage_.results(id)});
  }
  return data;
}

CatalogueData ConsoleData::catalogue(const std::string& sort, bool descending, const Paging& paging) {
  const auto catalogue = catalogue_.get();
  std::map<std::string, CataloguePackageData> byName;
  for (CataloguePackageData& data : packagesOf(*catalogue)) byName.emplace(data.package, std::move(data));
  // States outlive the catalogue's files: a blocked package stays listed after its file went.
  for (const PackageStateRow& state : storage_.fleet().packageStates()) {
    // try_emplace leaves an existing catalogue row as it is and only sets its state.
    auto [it, added] = byName.try_emplace(state.package);
    if (added) {
      it->second.package = state.package;
      it->second.inCatalogue = false;
    }
    it->second.state = state.state;
  }
  for (const PackageStanding& standing : storage_.packageStandings()) {
    const auto it = byName.find(standing.package);
    if (it == byName.end()) continue;
    it->second.paused = standing.paused;
    it->second.pauseReason = standing.pauseReason;
    // Install, failure and rollback counts are summed over all of the standing's count rows.
    for (const PackageCounts& counts : standing.counts) {
      it->second.installs += counts.installs;
      it->second.failures += counts.failures;
      it->second.rollbacks += counts.rollbacks;
    }
  }
  for (const auto& [package, machines] : storage_.fleet().machinesOffered())
    if (const auto it = byName.find(package); it != byName.end()) it->second.machines = machines;

  std::vector<CataloguePackageData> all;
  all.reserve(byName.size());
  for (auto& [name, data] : byName)
    if (data.inCatalogue || data.state == kBlockedState) all.push_back(std::move(data));
  // byName yields the rows in name order and the sort is stable, so ties keep name order; an
  // unknown sort key falls back to the name.
  std::stable_sort(all.begin(), all.end(), [&](const CataloguePackageData& a, const CataloguePackageData& b) {
    if (sort == "machines") return a.machines < b.machines;
    if (sort == "failures")
      return failurePercent(a.installs, a.failures, a.rollbacks) < failurePercent(b.installs, b.failures, b.rollbacks);
    // Unpaused rows come before paused ones, and then rows go by the state string.
    if (sort == "state") return std::tie(a.paused, a.state) < std::tie(b.paused, b.state);
    return a.package < b.package;
  });
  if (descending) std::reverse(all.begin(), all.end());
  CatalogueData out;
  out.total = static_cast<std::int64_t>(all.size());
  // A page past the end clamps both bounds and gives an empty slice, while total still counts
  // every row. For example, 120 rows at page 3 of 50 give rows 100 to 119.
  const auto from = std::min<std::size_t>(all.size(), static_cast<std::size_t>(paging.offset()));
  const auto to = std::min<std::size_t>(all.size(), from + static_cast<std::size_t>(paging.perPage));
  out.packages.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(from)),
                      std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(to)));
  return out;
}

}  // namespace kelto::service
