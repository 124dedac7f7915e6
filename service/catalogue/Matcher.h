#pragma once

#include "catalogue/Catalogue.h"
#include "catalogue/Inventory.h"
#include "catalogue/OsTarget.h"
#include "catalogue/PausedPackages.h"

#include <optional>
#include <string>
#include <vector>

namespace kelto::service {

// Identifier part of Windows' driver rank: lower is better.
//   device hardware id i  -> INF hardware id      0x0000 + i
//   device hardware id i  -> INF compatible id    0x1000 + i
//   device compatible id j -> INF hardware id     0x2000 + j
//   device compatible id j -> INF compatible id k 0x3000 + j + 0x100 * k
unsigned identifierScore(bool deviceHardwareId, std::size_t devicePosition, std::size_t infPosition);

// A rank as Windows shows it: "0x2001"; "unknown" for -1.
std::string formatRank(int rank);

struct DriverCandidate {
  const CatalogueInf* inf = nullptr;
  const DriverModel* model = nullptr;
  unsigned score = 0;
  std::string matchedDeviceId;  // the device's own id, as the agent reported it
};

// Windows' order of drivers for one device: true when a ranks before b (better identifier score, then the newer
// DriverVer date, then the higher version; the package path keeps equal drivers in a stable order).
bool preferred(const Catalogue& catalogue, const DriverCandidate& a, const DriverCandidate& b);

// The driver Windows would pick for the device on that OS: best identifier score, then the newer
// DriverVer date, then the higher version. Only model lines of the decoration that fits the OS count, and none of
// a paused package.
std::optional<DriverCandidate> bestDriver(const Catalogue& catalogue, const ReportedDevice& device, const OsTarget& os,
                                          const PausedPackages& paused = {});

// Rank of the installed driver, worked out from the id it was installed for; nullopt when unknown.
std::optional<unsigned> installedScore(const ReportedDevice& device);

struct DriverOffer {
  std::size_t device = 0;  // index into the inventory's devices
  DriverCandidate candidate;
  std::optional<unsigned> installedScore;
  bool recommended = false;
};

// One offer per device whose best driver is newer than the installed one.
std::vector<DriverOffer> matchInventory(const Catalogue& catalogue, const Inventory& inventory,
                                        const PausedPackages& paused = {});

}  // namespace kelto::service
