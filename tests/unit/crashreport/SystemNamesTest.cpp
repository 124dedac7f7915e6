#include "crashreport/SystemNames.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(SystemNames, VersionNamesFollowVersionBuildAndProductType) {
  const struct {
    unsigned major, minor, build;
    TProductType type;
    const char* name;
  } cases[] = {
      {5, 1, 2600, TProductType::Workstation, "Windows XP"},
      {6, 1, 7601, TProductType::Workstation, "Windows 7"},
      {6, 1, 7601, TProductType::Server, "Windows Server 2008 R2"},
      {10, 0, 19045, TProductType::Workstation, "Windows 10"},
      {10, 0, 22631, TProductType::Workstation, "Windows 11"},
      {10, 0, 17763, TProductType::DomainController, "Windows Server 2019"},
      {11, 2, 1, TProductType::Workstation, "Windows 11.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsVersionName(c.major, c.minor, c.build, c.type), c.name);
  EXPECT_EQ(ProductTypeName(TProductType::Workstation), "Workstation");
  EXPECT_EQ(ProductTypeName(TProductType::Unknown), "");
}

}  // namespace
}  // namespace kelto
