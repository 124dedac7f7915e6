/*
 * Checks the pure startup helpers and the registry key wrapper against fixed inputs:
 * GUID-to-system-id conversion, working folder layout, path splitting, the autorun switch, host
 * extraction from service addresses, and how an opened key reports type mismatches, failed writes
 * and missing keys. The registry cases run on FakeRegistry, so each test builds its own empty
 * store and seeds it before calling OpenRegistryKey.
 */
#include <gtest/gtest.h>

#include "ports/Registry.h"
#include "app/ServiceAddresses.h"
#include "app/StartupRules.h"
#include "fakes/FakeRegistry.h"

namespace kelto {
namespace {

TEST(StartupRules, SystemIdFromGuidKeepsOnlyLowerCaseHexDigits) {
  // Braces and dashes are dropped and A–F become a–f, so the 38-character GUID gives 32 hex
  // digits.
  EXPECT_EQ(SystemIdFromGuid("{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}"), "0a1b2c3d4e5f6789abcdef0123456789");
}

TEST(StartupRules, WorkingFoldersGetOneDelimiter) {
  // A temp path with or without a trailing backslash must give the same layout, so no folder ends
  // up with a doubled or missing delimiter.
  for (const std::string temp : {"C:\\Temp\\", "C:\\Temp"}) {
    const TAgentFolders folders = MakeAgentFolders(temp);
    EXPECT_EQ(folders.TempFolder, "C:\\Temp\\") << temp;
    EXPECT_EQ(folders.DownloadFolder, "C:\\Temp\\Keltoagent\\Download\\") << temp;
    EXPECT_EQ(folders.PackageFolder, "C:\\Temp\\Keltoagent\\Package\\") << temp;
    EXPECT_EQ(folders.ToolsFolder, "C:\\Temp\\Keltoagent\\Tools\\") << temp;
  }
}

TEST(StartupRules, FileNameAndFolderOfAPath) {
  EXPECT_EQ(ExecutableName("C:\\a b\\Keltoinstaller.exe"), "Keltoinstaller.exe");
  EXPECT_EQ(ExecutableFolder("C:\\a b\\Keltoinstaller.exe"), "C:\\a b\\");
  EXPECT_EQ(ExecutableName("KeltoAgent.exe"), "KeltoAgent.exe");
  // A bare file name has no folder part, so the folder comes back empty rather than as a backslash
  // or a dot.
  EXPECT_EQ(ExecutableFolder("KeltoAgent.exe"), "");
}

TEST(StartupRules, AutorunSwitchInAnyCaseOnly) {
  EXPECT_TRUE(IsAutorunSwitch("/autorun"));
  EXPECT_TRUE(IsAutorunSwitch("/AutoRun"));
  // The match is on the whole argument: a suffix or a missing slash rejects it, and only letter
  // case is ignored.
  EXPECT_FALSE(IsAutorunSwitch("/autorun2"));
  EXPECT_FALSE(IsAutorunSwitch("autorun"));
  EXPECT_FALSE(IsAutorunSwitch(""));
}

TEST(ServiceAddresses, HostNameOfAnAddress) {
  EXPECT_EQ(HostOfUrl("http://127.0.0.1:8080"), "127.0.0.1");
  EXPECT_EQ(HostOfUrl("http://test.kelto.example"), "test.kelto.example");
  // User info, port, path and query are all stripped, while an IPv6 literal keeps its brackets.
  EXPECT_EQ(HostOfUrl("https://user:pw@host.example:8443/path?q"), "host.example");
  EXPECT_EQ(HostOfUrl("http://[::1]:8080/"), "[::1]");
}

TEST(ServiceAddresses, BuildSettingsAreHostAddresses) {
  for (const std::string* url : {&ProductionServiceUrl(), &TestServiceUrl()}) {
    // rfind with position 0 only tests a prefix, so both build addresses must start with "http"
    // and must not end in a slash.
    EXPECT_EQ(url->rfind("http", 0), 0u) << *url;
    EXPECT_NE(url->back(), '/') << *url;
  }
}

TEST(RegistryKey, ValuesOfTheWrongTypeRaiseTheRegistryError) {
  fakes::FakeRegistry registry;
  registry.SetInteger(TRegistryRoot::CurrentUser, "K", "Number", 7);
  registry.SetString(TRegistryRoot::CurrentUser, "K", "Text", "x");
  auto key = OpenRegistryKey(registry, TRegistryRoot::CurrentUser, "K", false);
  ASSERT_TRUE(key);
  // The integer 7 reads as true through ReadBool, and a missing string reads as empty rather than
  // throwing; only a value of the other type raises.
  EXPECT_TRUE(key->ReadBool("Number"));
  EXPECT_EQ(key->ReadString("Text"), "x");
  EXPECT_EQ(key->ReadString("Missing"), "");
  try {
    key->ReadString("Number");
    FAIL() << "no error";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'Number'");
  }
  try {
    key->ReadBool("Text");
    FAIL() << "no error";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'Text'");
  }
}

TEST(RegistryKey, FailedWriteRaisesWithTheValueName) {
  fakes::FakeRegistry registry;
  registry.FailWrites = true;
  // Opening still succeeds with FailWrites set; the error only surfaces at the write and names the
  // value.
  auto key = OpenRegistryKey(registry, TRegistryRoot::LocalMachine, "K", true);
  ASSERT_TRUE(key);
  try {
    key->WriteString("SystemID", "x");
    FAIL() << "no error";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'SystemID'");
  }
}

TEST(RegistryKey, MissingKeyOpensOnlyWhenItMayBeCreated) {
  fakes::FakeRegistry registry;
  // Without leave to create, a missing key gives an empty result; with it, the key is also created
  // in the store.
  EXPECT_FALSE(OpenRegistryKey(registry, TRegistryRoot::CurrentUser, "New", false));
  EXPECT_TRUE(OpenRegistryKey(registry, TRegistryRoot::CurrentUser, "New", true));
  EXPECT_TRUE(registry.HasKey(TRegistryRoot::CurrentUser, "New"));
}

}  // namespace
}  // namespace kelto
