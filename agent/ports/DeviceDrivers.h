#pragma once

#include <string>
#include <vector>

namespace kelto {

// What a device's driver key says about the driver it uses; all empty when it has none.
struct TDriverFacts {
  std::string InfPath, DriverVersion, DriverDate, ProviderName;
  friend bool operator==(const TDriverFacts&, const TDriverFacts&) = default;
};

// One present device and its driver.
struct TDeviceDriver {
  std::string Name;  // the friendly name, else the description
  TDriverFacts Driver;
};

// The drivers of the present devices that carry an id among their hardware or compatible ids, compared without
// regard to letter case as Windows compares them; read afresh on every call.
class IDeviceDrivers {
 public:
  virtual ~IDeviceDrivers() = default;
  virtual std::vector<TDeviceDriver> PresentDevices(const std::string& HardwareId) = 0;
};

}  // namespace kelto
