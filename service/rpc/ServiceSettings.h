#pragma once

// What the calls are answered with beyond the catalogue and the releases: addresses, lifetimes, caps, the signer.

#include "catalogue/PackageSigner.h"
#include "config/ServiceLimits.h"
#include "storage/InstallResults.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kelto::service {

struct ServiceSettings {
  std::string publicUrl;  // without trailing slash
  std::chrono::seconds sessionLifetime{24 * 60 * 60};
  // Packages below this catalogue folder are handed out under mirrorUrl instead (an FTP server, say).
  std::string mirrorFolder;
  std::string mirrorUrl;  // without trailing slash
  ServiceLimits limits;
  std::size_t maxHeldCalls = 0;  // all peers together, what the descriptors allow; 0: no limit
  std::chrono::seconds holdTimeout{15 * 60};
  PausePolicy pause;                       // when install results pause a package
  std::string newPackageState = "broad";   // where a package new to the catalogue starts: "pilot" or "broad"
  std::vector<std::string> pilotMachines;  // host name or system id patterns of the pilot ring
  unsigned promoteAfterInstalls = 0;       // pilot installs without a failure that promote a package; 0: never
  std::optional<PackageSigner> signer;     // without one, packages are handed out unsigned
};

}  // namespace kelto::service
