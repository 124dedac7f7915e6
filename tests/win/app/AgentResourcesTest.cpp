#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "win/app/WineSupport.h"

namespace kelto {
namespace {

TEST(AgentResources, ManifestAsksForAdministratorAndCommonControls6) {
  wintest::AgentResources agent;
  ASSERT_NE(agent.Get(), nullptr);
  HRSRC resource = FindResourceA(agent.Get(), MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
  ASSERT_NE(resource, nullptr);
  const char* data = static_cast<const char*>(LockResource(LoadResource(agent.Get(), resource)));
  const std::string manifest(data, SizeofResource(agent.Get(), resource));
  for (const char* part : {"level=\"requireAdministrator\" uiAccess=\"false\"",
                           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                           "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

TEST(AgentResources, FileVersionIs1_0_13_157) {
  const std::string exe = wintest::AgentExe();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 0u);
  EXPECT_EQ(fixed->dwFileVersionLS, (13u << 16) | 157u);
}

}  // namespace
}  // namespace kelto
