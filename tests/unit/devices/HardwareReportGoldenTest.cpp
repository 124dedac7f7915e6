// The complete kelto.checkDrivers call for the office machine fixture, byte for byte against the reviewed golden
// file. KELTO_WRITE_GOLDEN=1 rewrites the file instead (review the diff before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "DeviceTreeRig.h"
#include "support/TestFiles.h"

namespace kelto::test {
namespace {

using test::ReadFile;

const std::string kGolden = std::string(KELTO_MACHINE_FIXTURES) + "/office-pc.checkDrivers.xml";

TEST(HardwareReportGolden, OfficeMachineMatchesTheReviewedCall) {
  fakes::FakeDeviceInstaller installer;
  fakes::FakeRegistry registry;
  InstallMachine(LoadNamedFixture("office-pc.machine"), installer, registry);
  TDeviceTreeRig rig(installer, registry);
  rig.Start();
  const std::string text = rig.ReportText();
  if (std::getenv("KELTO_WRITE_GOLDEN")) std::ofstream(kGolden, std::ios::binary) << text;
  const std::string golden = ReadFile(kGolden);
  ASSERT_FALSE(golden.empty()) << kGolden;
  EXPECT_EQ(text, golden);
}

}  // namespace
}  // namespace kelto::test
