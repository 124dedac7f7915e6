#pragma once

#include "ports/DeviceDrivers.h"
#include "ports/DeviceInstaller.h"
#include "ports/Registry.h"

namespace kelto {

// The device drivers as the device property reader and the driver keys under the device class key show them.
class TDeviceDriverReader final : public IDeviceDrivers {
 public:
  TDeviceDriverReader(IDeviceInstaller& Installer, IRegistry& Registry) : installer_(Installer), registry_(Registry) {}
  std::vector<TDeviceDriver> PresentDevices(const std::string& HardwareId) override;

 private:
  TDriverFacts DriverOf(const std::string& DriverKey);

  IDeviceInstaller& installer_;
  IRegistry& registry_;
};

}  // namespace kelto
