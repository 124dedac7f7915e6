/*
 * Writes a plain text account of how each reported device was matched. explainMatching computes
 * the target and the offers once through matchInventory, then explainDevice lists the device's
 * ids, its installed driver and every candidate from candidatesOf. candidatesOf repeats the index
 * lookup without bestDriver's pruning and filters, so models bestDriver skipped can still be shown
 * with a reason; each verdict is judged against a separate bestDriver call, and the closing result
 * line rests on the offer matchInventory made for that device.
 */
#include "catalogue/MatchExplanation.h"

#include "catalogue/Matcher.h"
#include "formats/AsciiText.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace kelto::service {

namespace {

// passedOver stays empty when the model's section is the one Windows would read; a paused package
// is not recorded here.
struct Candidate {
  DriverCandidate driver;
  std::optional<std::string> passedOver;  // why Windows never reads its section on this machine
};

// Gives one of two reasons: the model's decoration does not fit this Windows, or it fits but
// chosenDecoration picked another decoration of the same manufacturer.
std::string sectionVerdict(const DriverInf& inf, const DriverModel& model, const OsTarget& os) {
  const OsDecoration& decoration = inf.decorationOf(model);
  if (const auto mismatch = decorationMismatch(decoration, os))
    return "section " + inf.section(model.manufacturer, model.decoration) + " does not apply: " +
           (decoration.text.empty() ? *mismatch : "decoration " + decoration.text + " " + *mismatch);
  const int chosen = inf.chosenDecoration(model.manufacturer, os);
  return "Windows reads the more specific section " +
         inf.section(model.manufacturer, static_cast<std::size_t>(chosen)) + " of this manufacturer instead";
}

// Every model line one of the device's ids reaches, each with the best rank any id gives it.
std::vector<Candidate> candidatesOf(const Catalogue& catalogue, const ReportedDevice& device, const OsTarget& os) {
  // Keyed by the (INF, model) pair, so a model reached by several ids appears once with its lowest
  // score and the id that gave it: a hardware id at position 1 scoring 0x0001 beats a compatible
  // id at position 0 scoring 0x2000. On equal scores the first id found stays.
  std::map<std::pair<const CatalogueInf*, const DriverModel*>, DriverCandidate> found;
  const auto consider = [&](const std::string& id, bool isHardwareId, std::size_t position) {
    const auto* hits = catalogue.lookup(toUpperAscii(id));
    if (!hits) return;
    for (const IndexHit& hit : *hits) {
      const CatalogueInf& inf = catalogue.infs()[hit.inf];
      const DriverModel& model = inf.driver.models[hit.model];
      const unsigned score = identifierScore(isHardwareId, position, hit.position);
      auto [it, added] = found.try_emplace({&inf, &model}, DriverCandidate{&inf, &model, score, id});
      if (!added && score < it->second.score) it->second = DriverCandidate{&inf, &model, score, id};
    }
  };
  for (std::size_t i = 0; i < device.hardwareIds.size(); ++i) consider(device.hardwareIds[i], true, i);
  for (std::size_t j = 0; j < device.compatibleIds.size(); ++j) consider(device.compatibleIds[j], false, j);

  std::vector<Candidate> out;
  for (auto& [key, driver] : found) {
    Candidate c{driver, std::nullopt};
    const DriverInf& inf = driver.inf->driver;
    // Models outside the chosen decoration are kept and marked, where bestDriver skips them.
    if (inf.chosenDecoration(driver.model->manufacturer, os) != static_cast<int>(driver.model->decoration))
      c.passedOver = sectionVerdict(inf, *driver.model, os);
    out.push_back(std::move(c));
  }
  // Applicable ones first, in Windows' order; then the rest in the same order.
  std::sort(out.begin(), out.end(), [&catalogue](const Candidate& a, const Candidate& b) {
    if (a.passedOver.has_value() != b.passedOver.has_value()) return !a.passedOver;
    return preferred(catalogue, a.driver, b.driver);
  });
  return out;
}

std::string stampText(const DriverStamp& stamp) {
  const std::string date = stamp.dateText();
  const std::string version = stamp.versionText();
  // An unknown date reads, for example, "no date, 6.1.7600.16385".
  return (date.empty() ? "no date" : date) + ", " + (version.empty() ? "no version" : version);
}

// Why the chosen driver ranks before this one, by the first criterion that tells them apart.
std::string lostTo(const DriverCandidate& loser, const DriverCandidate& winner) {
  if (loser.score != winner.score)
    return "rank " + formatRank(static_cast<int>(loser.score)) + " is worse than the chosen " +
           formatRank(static_cast<int>(winner.score));
  const DriverStamp& l = loser.inf->driver.stamp;
  const DriverStamp& w = winner.inf->driver.stamp;
  if (l.date != w.date) return "same rank, older date than the chosen " + w.dateText();
  if (l.version != w.version) return "same rank and date, lower version than the chosen " + w.versionText();
  return "same rank, date and version as the chosen one, which comes first by package and path";
}

std::string idList(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out.empty() ? "none" : out;
}

void explainDevice(std::ostream& out, const Catalogue& catalogue, const ReportedDevice& device, const OsTarget& os,
                   const PausedPackages& paused, const DriverOffer* offer) {
  out << "  hardware ids: " << idList(device.hardwareIds) << "\n";
  out << "  compatible ids: " << idList(device.compatibleIds) << "\n";
  // A rank of -1 is passed when the installed driver's matching id is absent or not among the
  // device's ids, and formatRank prints it as unknown.
  const std::optional<unsigned> installedRank = installedScore(device);
  if (device.driver) {
    const DriverStamp installed = parseInstalledStamp(device.driver->date, device.driver->version);
    out << "  installed: " << (device.driver->description.empty() ? "(no description)" : device.driver->description)
        << ", " << stampText(installed) << ", for "
        << (device.driver->matchingDeviceId.empty() ? "(no id)" : device.driver->matchingDeviceId) << ", rank "
        << formatRank(installedRank ? static_cast<int>(*installedRank) : -1) << "\n";
  } else {
    out << "  installed: no driver\n";
  }

  const std::vector<Candidate> candidates = candidatesOf(catalogue, device, os);
  // best comes from a separate bestDriver call that honours paused packages, while the candidate
  // list holds every model reached.
  const std::optional<DriverCandidate> best = bestDriver(catalogue, device, os, paused);
  if (candidates.empty()) out << "  candidates: none in the catalogue\n";
  for (const Candidate& c : candidates) {
    const DriverCandidate& d = c.driver;
    const DriverInf& inf = d.inf->driver;
    const OsDecoration& decoration = inf.decorationOf(*d.model);
    out << "  - \"" << d.model->description << "\" in " << catalogue.packages()[d.inf->package].relativePath << ": "
        << d.inf->pathInPackage << " " << inf.section(d.model->manufacturer, d.model->decoration) << "\n";
    out << "      decoration " << (decoration.text.empty() ? "none" : decoration.text) << ", rank "
        << formatRank(static_cast<int>(d.score)) << " by " << d.matchedDeviceId << ", " << stampText(inf.stamp) << "\n";
    // The chosen one is recognised by pointing at the same INF and model as best.
    const bool chosen = best && best->inf == d.inf && best->model == d.model;
    const auto pause = paused.find(catalogue.packages()[d.inf->package].relativePath);
    // Verdicts are checked in this order, so a candidate that is both in a paused package and
    // outside its applicable section is reported for the section.
    if (chosen)
      out << "      chosen: it ranks first of the applicable candidates (rank, then date, then version)\n";
    else if (c.passedOver)
      out << "      passed over: " << *c.passedOver << "\n";
    else if (pause != paused.end())
      out << "      passed over: paused: " << pause->second << "\n";
    else if (best)
      out << "      passed over: " << lostTo(d, *best) << "\n";
  }

  // With no best, bestDriver pruned nothing and rejected every applicable hit only for its pause,
  // so one applicable paused candidate means all applicable ones are paused.
  const bool pausedOnly = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
    return !c.passedOver && paused.count(catalogue.packages()[c.driver.inf->package].relativePath);
  });
  if (!best && pausedOnly) {
    out << "  result: not offered, the drivers that apply are in paused packages\n";
  } else if (!best) {
    out << "  result: no driver applies to this device on this machine\n";
  } else if (!offer) {
    out << "  result: not offered, the installed driver is as new or newer\n";
  } else {
    // Restates matchInventory's rule: against an installed rank, recommended means a score no
    // worse; without one, a score below 0x2000, a match by a hardware id.
    out << "  result: offered" << (offer->recommended ? ", recommended" : ", not recommended") << " ("
        << (installedRank ? (offer->recommended ? "it matches at least as well as the installed driver"
                                                : "it matches less well than the installed driver")
                          : (offer->recommended ? "it matches by a hardware id" : "it matches by a compatible id only"))
        << ")\n";
  }
}

}  // namespace

std::string explainMatching(const Catalogue& catalogue, const Inventory& inventory, const PausedPackages& paused) {
  const OsTarget os = osTargetOf(inventory);
  std::ostringstream out;
  out << "kelto.checkDrivers from " << (inventory.hostName.empty() ? "(no host name)" : inventory.hostName)
      << ", system id " << (inventory.systemId.empty() ? "(none)" : inventory.systemId) << "\n";
  out << "Windows: " << describeOsTarget(os) << ", from " << (inventory.osInfo ? "osInfo" : "the short name")
      << "; osVersion \"" << inventory.osVersion << "\"\n";
  const std::vector<DriverOffer> offers = matchInventory(catalogue, inventory, paused);
  for (std::size_t d = 0; d < inventory.devices.size(); ++d) {
    const ReportedDevice& device = inventory.devices[d];
    out << "\nDevice " << d + 1 << " of " << inventory.devices.size() << ": "
        << (device.description.empty() ? "(no description)" : device.description) << "\n";
    // An offer is found by the zero-based device index; devices without one get a null offer.
    const auto offer = std::find_if(offers.begin(), offers.end(), [d](const DriverOffer& o) { return o.device == d; });
    explainDevice(out, catalogue, device, os, paused, offer == offers.end() ? nullptr : &*offer);
  }
  return out.str();
}

}  // namespace kelto::service
