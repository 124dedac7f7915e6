#pragma once

// Devices for the details view tests: one with every property the view shows, and a small adapter whose
// group traffic is worked out by hand.

#include <string>
#include <vector>

#include "GroupTraffic.h"
#include "devices/GuidText.h"
#include "devices/HardwareReport.h"
#include "fakes/FakeDeviceInstaller.h"
#include "fakes/FakeRegistry.h"

namespace kelto::test {

inline constexpr char kNetGuid[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline constexpr char kBusGuid[] = "{C8EBDFB0-B510-11D0-80E5-00A0C92542E3}";

inline void AddDriverKey(fakes::FakeRegistry& registry, const std::string& driver,
                         const std::vector<std::pair<std::string, std::string>>& values) {
  const std::string path = DriverKeyPath(driver);
  registry.Keys[{TRegistryRoot::LocalMachine, path}];
  for (const auto& [name, text] : values) registry.SetString(TRegistryRoot::LocalMachine, path, name, text);
}

// Every property of the "Device Info" table set, with non-zero numbers; its driver key has all five values. No two
// rows show the same text, so a row fed from the wrong property shows.
inline fakes::FakeDevice EveryPropertyDevice(fakes::FakeRegistry& registry) {
  using fakes::FakeValue;
  fakes::FakeDevice device;
  device.ClassGuid = StringToGuid(kNetGuid);
  TCmPowerData power{};
  power.PD_Size = sizeof power;
  power.PD_Capabilities = 0x19;
  const TGuid bus = StringToGuid(kBusGuid);
  device.Properties = {
      {spdrp::DeviceDesc, FakeValue::Sz("Intel(R) Ethernet Connection I217-V")},
      {spdrp::HardwareId, FakeValue::MultiSz({"PCI\\VEN_8086&DEV_153B", "PCI\\VEN_8086"})},
      {spdrp::CompatibleIds, FakeValue::MultiSz({"PCI\\CC_0200"})},
      {spdrp::Driver, FakeValue::Sz(std::string(kNetGuid) + "\\0001")},
      {spdrp::Class, FakeValue::Sz("Net")},
      {spdrp::ClassGuid, FakeValue::Sz(kNetGuid)},
      {spdrp::Mfg, FakeValue::Sz("Intel")},
      {spdrp::FriendlyName, FakeValue::Sz("Ethernet")},
      {spdrp::LocationInformation, FakeValue::Sz("PCI bus 0, device 25, function 0")},
      {spdrp::PhysicalDeviceObjectName, FakeValue::Sz("\\Device\\NTPNP_PCI0003")},
      {spdrp::Capabilities, FakeValue::Dword(0x2A4)},
      {spdrp::Service, FakeValue::Sz("e1dexpress")},
      {spdrp::ConfigFlags, FakeValue::Dword(0x8401)},
      {spdrp::UpperFilters, FakeValue::MultiSz({"upper"})},
      {spdrp::LowerFilters, FakeValue::MultiSz({"lower1", "lower2"})},
      {spdrp::LegacyBusType, FakeValue::Dword(5)},
      {spdrp::EnumeratorName, FakeValue::Sz("PCI")},
      {spdrp::Characteristics, FakeValue::Dword(0x100)},
      {spdrp::UiNumberDescFormat, FakeValue::Sz("Slot %u")},
      {spdrp::DevicePowerData, FakeValue::Binary(&power, sizeof power)},
      {spdrp::RemovalPolicy, FakeValue::Dword(2)},
      {spdrp::RemovalPolicyHwDefault, FakeValue::Dword(3)},
      {spdrp::RemovalPolicyOverride, FakeValue::Dword(4)},
      {spdrp::InstallState, FakeValue::Dword(7)},
      {spdrp::BusTypeGuid, FakeValue::Binary(&bus, sizeof bus)},
      {spdrp::UiNumber, FakeValue::Dword(9)},
      {spdrp::BusNumber, FakeValue::Dword(2)},
      {spdrp::Address, FakeValue::Dword(0xC8)},
  };
  AddDriverKey(registry, std::string(kNetGuid) + "\\0001",
               {{"DriverDesc", "Intel(R) I217-V driver"},
                {"ProviderName", "Intel Corporation"},
                {"DriverDate", "6-21-2006"},
                {"DriverVersion", "12.12.50.6"},
                {"MatchingDeviceId", "PCI\\VEN_8086&DEV_153B"}});
  return device;
}

// Description, two hardware ids, driver, manufacturer, class GUID; the driver key holds DriverDesc and
// DriverVersion.
inline fakes::FakeDevice SmallAdapter(fakes::FakeRegistry& registry) {
  using fakes::FakeValue;
  fakes::FakeDevice device;
  device.ClassGuid = StringToGuid(kNetGuid);
  device.Properties = {
      {spdrp::DeviceDesc, FakeValue::Sz("Kelto Test Adapter")},
      {spdrp::HardwareId, FakeValue::MultiSz({"PCI\\VEN_1&DEV_2", "PCI\\VEN_1"})},
      {spdrp::Driver, FakeValue::Sz(std::string(kNetGuid) + "\\0002")},
      {spdrp::Mfg, FakeValue::Sz("Kelto")},
      {spdrp::ClassGuid, FakeValue::Sz(kNetGuid)},
  };
  AddDriverKey(registry, std::string(kNetGuid) + "\\0002",
               {{"DriverDesc", "Kelto Test Adapter"}, {"DriverVersion", "1.0.0.1"}});
  return device;
}

// The groups SmallAdapter's selection fills, in the order they are inserted, each with the index of every row
// at the moment it is added, its place after the sort (Device Description 0, Hardware IDs 1, Driver 1,
// Manufacturer 3, LegacyBusType 3, InstallState 3, Device GUID 1; then Description 0 and DriverVersion 4).
struct TFilledGroup {
  std::string header;
  int id;
  std::vector<int> rows;
};
inline std::vector<TFilledGroup> SmallAdapterGroups() {
  return {{"Device Info", 0, {0, 1, 1, 3, 3, 3, 1}}, {"Driver Info", 1, {0, 4}}};
}

// What the list's view hears when SmallAdapter is selected.
inline std::vector<std::string> SmallAdapterTraffic() {
  std::vector<std::string> lines = {"group view"};
  for (const TFilledGroup& group : SmallAdapterGroups()) {
    lines.push_back(GroupLine(group.header, group.id));
    for (int item : group.rows) lines.push_back(RowLine(item, group.id));
  }
  return lines;
}

}  // namespace kelto::test
