#pragma once

#include <string>
#include <vector>

#include "ports/Registry.h"
#include "workflow/InstallResults.h"

namespace kelto {

// Where the last driver update is recorded for its undoing: a value under HKEY_LOCAL_MACHINE, which only
// administrators may write, so that no user can plant a driver for the elevated agent to install.
inline constexpr const char* kUpdateRecordValue = "LastDriverUpdate";

// One device the last update changed: what it used before and what was installed for it.
struct TUpdatedDevice {
  std::string HardwareId, Device, InstalledInf;
  TDriverFacts Previous, Installed;
  friend bool operator==(const TUpdatedDevice&, const TUpdatedDevice&) = default;
};

// The installed drivers of a run; empty when it installed none.
std::vector<TUpdatedDevice> UpdatedDevices(const TInstallResults& Results);

// One line per device, its fields separated by tabs; tabs and line breaks inside a field become spaces.
std::string FormatUpdateRecord(const std::vector<TUpdatedDevice>& Devices);
// Lines that do not hold every field are left out.
std::vector<TUpdatedDevice> ParseUpdateRecord(const std::string& Text);

// The record in the registry. A run that installed nothing leaves the record of the last one that did.
class TUpdateRecord {
 public:
  explicit TUpdateRecord(IRegistry& Registry) : registry_(Registry) {}
  // False when the record could not be written (the agent runs without administrator rights).
  bool Save(const std::vector<TUpdatedDevice>& Devices);
  std::vector<TUpdatedDevice> Load();
  // Once every device is back; false when the record could not be removed.
  bool Clear();

 private:
  IRegistry& registry_;
};

}  // namespace kelto
