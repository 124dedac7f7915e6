#include "workflow/UpdateRecord.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/FakeRegistry.h"
#include "ports/Settings.h"

namespace kelto {
namespace {

TInfResult Result(TInstallOutcome outcome, std::string id, std::string inf) {
  TInfResult result;
  result.Outcome = outcome;
  result.HardwareId = std::move(id);
  result.InfPath = std::move(inf);
  result.Device = "Kelto\tNetwork\r\n";  // a device name that holds separators
  result.Before = {"oem3.inf", "1.0.3.0", "6-21-2012", "Kelto"};
  result.After = {"oem9.inf", "2.4.0.0", "8-30-2024", ""};
  return result;
}

TEST(UpdateRecord, KeepsWhatEachInstalledDeviceUsedBeforeAndWhatItGot) {
  const std::vector<TUpdatedDevice> devices =
      UpdatedDevices({Result(TInstallOutcome::Installed, "PCI\\VEN_1", "x64\\net.inf"),
                      Result(TInstallOutcome::Failed, "PCI\\VEN_2", "a.inf"),
                      Result(TInstallOutcome::RestartNeeded, "PCI\\VEN_3", "b.inf")});
  ASSERT_EQ(devices.size(), 2u);
  const std::string text = FormatUpdateRecord(devices);
  EXPECT_EQ(
      text,
      "PCI\\VEN_1\tKelto Network  \tx64\\net.inf\toem3.inf\t1.0.3.0\t6-21-2012\tKelto\toem9.inf\t2.4.0.0\t8-30-2024\t\n"
      "PCI\\VEN_3\tKelto Network  \tb.inf\toem3.inf\t1.0.3.0\t6-21-2012\tKelto\toem9.inf\t2.4.0.0\t8-30-2024\t\n");
  const std::vector<TUpdatedDevice> read = ParseUpdateRecord(text + "a line\twith too few fields\n\n");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].HardwareId, "PCI\\VEN_3");
  EXPECT_EQ(read[1].Previous, (TDriverFacts{"oem3.inf", "1.0.3.0", "6-21-2012", "Kelto"}));
  EXPECT_EQ(read[1].Installed, (TDriverFacts{"oem9.inf", "2.4.0.0", "8-30-2024", ""}));
}

TEST(UpdateRecord, LivesUnderTheMachinesKeyThatOnlyAdministratorsWrite) {
  fakes::FakeRegistry registry;
  TUpdateRecord record(registry);
  EXPECT_TRUE(record.Load().empty());
  const std::vector<TUpdatedDevice> devices =
      UpdatedDevices({Result(TInstallOutcome::Installed, "PCI\\VEN_1", "net.inf")});
  ASSERT_TRUE(record.Save(devices));
  EXPECT_NE(registry.Find(TRegistryRoot::LocalMachine, kAgentKey, kUpdateRecordValue), nullptr);
  EXPECT_EQ(registry.Find(TRegistryRoot::CurrentUser, kAgentKey, kUpdateRecordValue), nullptr);
  EXPECT_EQ(record.Load().size(), 1u);
  EXPECT_EQ(record.Load()[0].InstalledInf, "net.inf");

  registry.FailWrites = true;  // not elevated
  EXPECT_FALSE(record.Save({}));
  EXPECT_EQ(record.Load().size(), 1u);
}

}  // namespace
}  // namespace kelto
