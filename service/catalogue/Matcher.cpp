/*
 * Ranks catalogue models for a reported device: identifierScore turns id positions into a rank
 * where lower is better, better orders candidates by rank, then stamp, then paths, and bestDriver
 * walks hardware ids then compatible ids through the catalogue index, keeping the best applicable
 * unpaused model. matchInventory offers it only when newer than the installed driver.
 */
#include "catalogue/Matcher.h"

#include "formats/AsciiText.h"

#include <cstdio>
#include <tuple>

namespace kelto::service {

// Ranks print as four hex digits, e.g. 0x1002; a negative rank means unknown.
std::string formatRank(int rank) {
  if (rank < 0) return "unknown";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(rank));
  return buffer;
}

// Four bands, lowest best: device hardware id on the INF's first id 0x0000+i, on a later INF id
// 0x1000+i; device compatible id on the INF's first id 0x2000+i, on a later one
// 0x3000+i+0x100×(infPosition-1). Compatible id 2 on INF id 2 gives 0x3102.
unsigned identifierScore(bool deviceHardwareId, std::size_t devicePosition, std::size_t infPosition) {
  const auto i = static_cast<unsigned>(devicePosition);
  if (deviceHardwareId) return infPosition == 0 ? i : 0x1000 + i;
  if (infPosition == 0) return 0x2000 + i;
  return 0x3000 + i + 0x100 * static_cast<unsigned>(infPosition - 1);
}

namespace {

// True when a should be preferred over b. Cheap tests first: a generic compatible id can have thousands of hits.
bool better(const Catalogue& catalogue, unsigned scoreA, const CatalogueInf& infA, std::uint32_t modelA,
            const DriverCandidate& b) {
  if (scoreA != b.score) return scoreA < b.score;
  if (const int c = compareStamps(infA.driver.stamp, b.inf->driver.stamp); c != 0) return c > 0;
  // Same rank, date and version: keep the choice stable across runs.
  const auto& pa = catalogue.packages()[infA.package].relativePath;
  const auto& pb = catalogue.packages()[b.inf->package].relativePath;
  const DriverModel* ma = &infA.driver.models[modelA];
  // Ties fall to package path, then path in package, then model address, which within one INF
  // follows its model order.
  return std::tie(pa, infA.pathInPackage, ma) < std::tie(pb, b.inf->pathInPackage, b.model);
}

}  // namespace

bool preferred(const Catalogue& catalogue, const DriverCandidate& a, const DriverCandidate& b) {
  // Recovers the model index from a.model's offset in its INF's models, so a.model must point into
  // a.inf's models.
  return better(catalogue, a.score, *a.inf, static_cast<std::uint32_t>(a.model - a.inf->driver.models.data()), b);
}

std::optional<DriverCandidate> bestDriver(const Catalogue& catalogue, const ReportedDevice& device, const OsTarget& os,
                                          const PausedPackages& paused) {
  std::optional<DriverCandidate> best;
  const auto consider = [&](const std::string& id, bool isHardwareId, std::size_t position) {
    // Every later id scores worse than the best already found by an earlier one of the same kind.
    if (best && identifierScore(isHardwareId, position, 0) > best->score) return;
    const auto* hits = catalogue.lookup(toUpperAscii(id));
    if (!hits) return;
    for (const IndexHit& hit : *hits) {
      const unsigned score = identifierScore(isHardwareId, position, hit.position);
      const CatalogueInf& inf = catalogue.infs()[hit.inf];
      // The rank test runs before the decoration and pause checks, so most hits of a generic id
      // are rejected cheaply.
      if (best && !better(catalogue, score, inf, hit.model, *best)) continue;
      const DriverModel& model = inf.driver.models[hit.model];
      // A model counts only in the decoration Windows would pick for its manufacturer.
      if (inf.driver.chosenDecoration(model.manufacturer, os) != static_cast<int>(model.decoration)) continue;
      if (!paused.empty() && paused.count(catalogue.packages()[inf.package].relativePath)) continue;
      best = DriverCandidate{&inf, &model, score, id};
    }
  };
  for (std::size_t i = 0; i < device.hardwareIds.size(); ++i) consider(device.hardwareIds[i], true, i);
  for (std::size_t j = 0; j < device.compatibleIds.size(); ++j) consider(device.compatibleIds[j], false, j);
  return best;
}

std::optional<unsigned> installedScore(const ReportedDevice& device) {
  // Scores the installed id by its place among the device's own ids, as if it matched an INF's
  // first id, so it lands in the 0x0000 or 0x2000 band.
  if (!device.driver || device.driver->matchingDeviceId.empty()) return std::nullopt;
  const std::string id = toUpperAscii(device.driver->matchingDeviceId);
  for (std::size_t i = 0; i < device.hardwareIds.size(); ++i)
    if (toUpperAscii(device.hardwareIds[i]) == id) return identifierScore(true, i, 0);
  for (std::size_t j = 0; j < device.compatibleIds.size(); ++j)
    if (toUpperAscii(device.compatibleIds[j]) == id) return identifierScore(false, j, 0);
  return std::nullopt;
}

std::vector<DriverOffer> matchInventory(const Catalogue& catalogue, const Inventory& inventory,
                                        const PausedPackages& paused) {
  const OsTarget os = osTargetOf(inventory);
  std::vector<DriverOffer> offers;
  for (std::size_t d = 0; d < inventory.devices.size(); ++d) {
    const ReportedDevice& device = inventory.devices[d];
    auto candidate = bestDriver(catalogue, device, os, paused);
    if (!candidate) continue;
    if (device.driver) {
      const DriverStamp installed = parseInstalledStamp(device.driver->date, device.driver->version);
      // Only a strictly newer stamp is offered; an equal one is skipped.
      if (compareStamps(candidate->inf->driver.stamp, installed) <= 0) continue;
    }
    DriverOffer offer;
    offer.device = d;
    offer.installedScore = installedScore(device);
    // Recommended: matches at least as well as what is installed, or, with nothing to compare, by a hardware id.
    offer.recommended = offer.installedScore ? candidate->score <= *offer.installedScore : candidate->score < 0x2000;
    offer.candidate = std::move(*candidate);
    offers.push_back(std::move(offer));
  }
  return offers;
}

}  // namespace kelto::service
