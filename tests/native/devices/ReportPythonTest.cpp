// The kelto.checkDrivers call of the office machine, read by Python's xmlrpc.client: the script holds the structure
// the service must see and reports any difference.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "unit/devices/DeviceTreeRig.h"

namespace kelto::test {
namespace {

TEST(ReportPython, OfficeMachineParsesToTheExpectedStructure) {
  fakes::FakeDeviceInstaller installer;
  fakes::FakeRegistry registry;
  InstallMachine(LoadNamedFixture("office-pc.machine"), installer, registry);
  TDeviceTreeRig rig(installer, registry);
  rig.Start();

  char path[] = "/tmp/kelto-checkdrivers-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path, std::ios::binary) << rig.ReportText();

  const std::string command = std::string("/usr/bin/python3 '") + KELTO_REPORT_CHECK + "' '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 4096> buffer;
  while (const size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  const int status = pclose(pipe);
  std::filesystem::remove(path);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "ok\n");
}

}  // namespace
}  // namespace kelto::test
