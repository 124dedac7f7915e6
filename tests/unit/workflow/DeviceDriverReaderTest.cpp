#include "workflow/DeviceDriverReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/FakeDeviceInstaller.h"
#include "fakes/FakeRegistry.h"
#include "ports/Settings.h"

namespace kelto {
namespace {

using fakes::FakeValue;

// Three devices: a network card with a driver, a second card of the same model named by its friendly name, and an
// audio device that only lists the card's id among nothing of its own.
class DeviceDriverReaderTest : public ::testing::Test {
 protected:
  DeviceDriverReaderTest() {
    installer.Devices = {
        Device({"PCI\\VEN_FEED&DEV_1001&SUBSYS_1", "PCI\\VEN_FEED&DEV_1001"}, {"PCI\\VEN_FEED"}, "Kelto Network", "",
               "{4d36e972-e325-11ce-bfc1-08002be10318}\\0007"),
        Device({"PCI\\VEN_FEED&DEV_1001&SUBSYS_2"}, {"PCI\\VEN_FEED&DEV_1001"}, "Kelto Network", "Second Port", ""),
        Device({"HDAUDIO\\FUNC_01"}, {}, "Audio", "", ""),
    };
    const std::string key = std::string(kDeviceClassKey) + "\\{4d36e972-e325-11ce-bfc1-08002be10318}\\0007";
    registry.SetString(TRegistryRoot::LocalMachine, key, "InfPath", "oem3.inf");
    registry.SetString(TRegistryRoot::LocalMachine, key, "DriverVersion", "1.0.3.0");
    registry.SetString(TRegistryRoot::LocalMachine, key, "DriverDate", "6-21-2012");
    registry.SetInteger(TRegistryRoot::LocalMachine, key, "ProviderName", 7);  // no text: tells nothing
  }

  static fakes::FakeDevice Device(std::initializer_list<std::string> hardwareIds,
                                  std::initializer_list<std::string> compatibleIds, const std::string& description,
                                  const std::string& friendlyName, const std::string& driver) {
    fakes::FakeDevice device;
    device.Properties[spdrp::HardwareId] = FakeValue::MultiSz(hardwareIds);
    if (compatibleIds.size()) device.Properties[spdrp::CompatibleIds] = FakeValue::MultiSz(compatibleIds);
    device.Properties[spdrp::DeviceDesc] = FakeValue::Sz(description);
    if (!friendlyName.empty()) device.Properties[spdrp::FriendlyName] = FakeValue::Sz(friendlyName);
    if (!driver.empty()) device.Properties[spdrp::Driver] = FakeValue::Sz(driver);
    return device;
  }

  fakes::FakeDeviceInstaller installer;
  fakes::FakeRegistry registry;
  TDeviceDriverReader reader{installer, registry};
};

TEST_F(DeviceDriverReaderTest, FindsEveryPresentDeviceByHardwareOrCompatibleIdInAnyCase) {
  const std::vector<TDeviceDriver> cards = reader.PresentDevices("pci\\ven_feed&dev_1001");
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].Name, "Kelto Network");
  EXPECT_EQ(cards[0].Driver, (TDriverFacts{"oem3.inf", "1.0.3.0", "6-21-2012", ""}));
  EXPECT_EQ(cards[1].Name, "Second Port");
  EXPECT_EQ(cards[1].Driver, TDriverFacts());
  EXPECT_EQ(installer.CreateFlags.back(), kDigcfPresent | kDigcfAllClasses);
  EXPECT_EQ(installer.SetsDestroyed, installer.SetsCreated);

  EXPECT_EQ(reader.PresentDevices("HDAUDIO\\FUNC_01").size(), 1u);
  EXPECT_TRUE(reader.PresentDevices("PCI\\VEN_FEED&DEV_10").empty()) << "a prefix is no id";
  installer.CreateSetSucceeds = false;
  EXPECT_TRUE(reader.PresentDevices("HDAUDIO\\FUNC_01").empty());
}

}  // namespace
}  // namespace kelto
