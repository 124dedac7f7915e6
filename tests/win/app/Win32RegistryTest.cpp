#include <gtest/gtest.h>

#include <windows.h>

#include "ports/Registry.h"
#include "platform/win32/app/Win32Registry.h"

namespace kelto {
namespace {

constexpr char kTestKey[] = "Software\\KeltoTest\\Registry";

void DeleteTestKeys() {
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    HKEY software = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_ALL_ACCESS | view, &software) == ERROR_SUCCESS) {
      RegDeleteTreeA(software, "KeltoTest");
      RegCloseKey(software);
    }
  }
}

class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { DeleteTestKeys(); }
  void TearDown() override { DeleteTestKeys(); }
  win32::TWin32Registry registry;
};

TEST_F(Win32RegistryTest, WritesLandInThe32BitView) {
  auto key = OpenRegistryKey(registry, TRegistryRoot::LocalMachine, kTestKey, true);
  ASSERT_TRUE(key);
  key->WriteString("Text", "value");
  key->WriteBool("Flag", true);

  HKEY redirected = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wow6432Node\\KeltoTest\\Registry", 0,
                          KEY_READ | KEY_WOW64_64KEY, &redirected),
            ERROR_SUCCESS);
  char text[16] = {};
  DWORD size = sizeof text;
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(redirected, "Text", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_STREQ(text, "value");
  DWORD flag = 0;
  size = sizeof flag;
  EXPECT_EQ(RegQueryValueExA(redirected, "Flag", nullptr, &type, reinterpret_cast<BYTE*>(&flag), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(flag, 1u);
  RegCloseKey(redirected);

  HKEY native = nullptr;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ | KEY_WOW64_64KEY, &native), ERROR_SUCCESS);
}

TEST_F(Win32RegistryTest, ReadsTypesAndRaisesForTheWrongOne) {
  auto key = OpenRegistryKey(registry, TRegistryRoot::LocalMachine, kTestKey, true);
  ASSERT_TRUE(key);
  key->WriteString("Text", "abc");
  key->WriteBool("Off", false);
  EXPECT_TRUE(key->ValueExists("Text"));
  EXPECT_FALSE(key->ValueExists("Missing"));
  EXPECT_EQ(key->ReadString("Text"), "abc");
  EXPECT_FALSE(key->ReadBool("Off"));
  EXPECT_THROW(
      {
        try {
          key->ReadBool("Text");
        } catch (const ERegistryException& e) {
          EXPECT_STREQ(e.what(), "Invalid data type for 'Text'");
          throw;
        }
      },
      ERegistryException);
  EXPECT_THROW(key->ReadString("Off"), ERegistryException);
  EXPECT_TRUE(key->DeleteValue("Text"));
  EXPECT_FALSE(key->ValueExists("Text"));
}

TEST_F(Win32RegistryTest, MissingKeyOpensOnlyWhenItMayBeCreated) {
  EXPECT_EQ(registry.OpenKey(TRegistryRoot::LocalMachine, kTestKey, false), nullptr);
  EXPECT_EQ(registry.OpenKey(TRegistryRoot::LocalMachine, kTestKey, false, TRegistryAccess::Read), nullptr);
  EXPECT_NE(registry.OpenKey(TRegistryRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Class", false), nullptr);
}

}  // namespace
}  // namespace kelto
