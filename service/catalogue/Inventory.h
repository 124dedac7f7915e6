#pragma once

#include "catalogue/OsTarget.h"

#include <optional>
#include <string>
#include <vector>

namespace kelto::service {

struct InstalledDriver {
  std::string description;
  std::string providerName;
  std::string date;  // dateTime.iso8601 text as sent
  std::string version;
  std::string matchingDeviceId;
};

struct ReportedDevice {
  std::string description;
  std::vector<std::string> hardwareIds;    // as sent, in order
  std::vector<std::string> compatibleIds;  // as sent, in order
  std::string manufacturer;
  std::string className;
  std::optional<InstalledDriver> driver;
};

// The kelto.checkDrivers struct, the members the service uses.
struct Inventory {
  std::string systemId;
  std::string osVersion;
  std::optional<OsTarget> osInfo;  // the true version, when the agent sends "osInfo"
  std::string hostName;
  std::vector<ReportedDevice> devices;
};

// The Windows to match drivers for: "osInfo" when sent, else the "osVersion" short name.
OsTarget osTargetOf(const Inventory& inventory);

// Splits the agent's ", "-joined id list.
std::vector<std::string> splitIdList(const std::string& joined);

}  // namespace kelto::service
