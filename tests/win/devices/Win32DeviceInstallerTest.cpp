/*
 * Checks the Win32 device installer adapter against Wine's setupapi, using one made-up device. The
 * suite imports the device into the prefix registry once, through regedit. Each test's setup lists
 * every present device and keeps the record whose hardware IDs begin with the test ID, and
 * teardown destroys that list. The tests cover how failed size probes report their errors, whether
 * each property reader gives the same text, number or GUID as the fake installer holding the same
 * values, and how enumeration ends.
 */
#include "platform/win32/devices/Win32DeviceInstaller.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "devices/DeviceHelper.h"
#include "devices/GuidText.h"
#include "fakes/FakeDeviceInstaller.h"
#include "platform/win32/devices/Win32SetupApi.h"

namespace kelto {
namespace {

using fakes::FakeDevice;
using fakes::FakeDeviceInstaller;
using fakes::FakeValue;

constexpr char kClassGuid[] = "{6B656C74-6F00-4D0E-9A11-0123456789AB}";
constexpr char kHardwareId[] = "ROOT\\KELTO_WINE_TEST";

// The test device as a unicode .reg file (UTF-16LE with a BOM: REGEDIT4 files store multi-strings wrongly).
std::wstring RegFile() {
  // Encodes a multi-string in regedit's hex(7) form: each item ends in a null, one more null
  // closes the list, and every UTF-16 unit becomes its low byte and then its high byte. For {L"A"}
  // the units are 'A', 0, 0, which gives "hex(7):41,00,00,00,00,00".
  const auto hex7 = [](std::initializer_list<const wchar_t*> items) {
    std::wstring bytes;
    std::wstring text;
    for (const wchar_t* item : items) text += std::wstring(item) + L'\0';
    text += L'\0';
    for (wchar_t c : text) {
      wchar_t b[16];
      swprintf(b, 16, L"%02x,%02x,", c & 0xFF, (c >> 8) & 0xFF);
      bytes += b;
    }
    // Drops the comma left after the last byte.
    bytes.pop_back();
    return L"hex(7):" + bytes;
  };
  std::wstring reg = L"Windows Registry Editor Version 5.00\r\n\r\n";
  reg += L"[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\ROOT\\KELTO_WINE_TEST\\0000]\r\n";
  reg += L"\"DeviceDesc\"=\"Kelto Wine Test Device\"\r\n";
  reg += L"\"HardwareID\"=" + hex7({L"ROOT\\KELTO_WINE_TEST", L"*KELTO0001"}) + L"\r\n";
  reg += L"\"CompatibleIDs\"=" + hex7({L"*KELTO"}) + L"\r\n";
  reg += L"\"Class\"=\"KeltoTest\"\r\n";
  // Written in lower case, while kClassGuid is upper case; ReadersMatchTheFake compares parsed
  // GUIDs, so the case must not matter.
  reg += L"\"ClassGUID\"=\"{6b656c74-6f00-4d0e-9a11-0123456789ab}\"\r\n";
  reg += L"\"Mfg\"=\"Kelto\"\r\n";
  // 0x8401 has three bits set (0x8000, 0x400 and 0x1), matching the three flag names that
  // ReadersMatchTheFake expects.
  reg += L"\"ConfigFlags\"=dword:00008401\r\n";
  reg += L"\"Capabilities\"=dword:000002a4\r\n";
  reg += L"\"UINumber\"=dword:00000007\r\n";
  reg += L"\"LowerFilters\"=" + hex7({L"kfilter"}) + L"\r\n\r\n";
  // The Class value under this key is the name ClassNameFromGuid returns for the test GUID.
  reg += L"[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\{6B656C74-6F00-4D0E-9A11-0123456789AB}]\r\n";
  reg += L"\"Class\"=\"KeltoTest\"\r\n\r\n";
  return reg;
}

// The same device as the fake models it.
FakeDevice FakeTwin() {
  FakeDevice device{StringToGuid(kClassGuid), 1, {}};
  // Each property holds the same value as the matching line of RegFile, so both paths read
  // identical data.
  device.Properties = {
      {spdrp::DeviceDesc, FakeValue::Sz("Kelto Wine Test Device")},
      {spdrp::HardwareId, FakeValue::MultiSz({kHardwareId, "*KELTO0001"})},
      {spdrp::CompatibleIds, FakeValue::MultiSz({"*KELTO"})},
      {spdrp::Class, FakeValue::Sz("KeltoTest")},
      {spdrp::ClassGuid, FakeValue::Sz(kClassGuid)},
      {spdrp::Mfg, FakeValue::Sz("Kelto")},
      {spdrp::ConfigFlags, FakeValue::Dword(0x8401)},
      {spdrp::Capabilities, FakeValue::Dword(0x2A4)},
      {spdrp::UiNumber, FakeValue::Dword(7)},
      {spdrp::LowerFilters, FakeValue::MultiSz({"kfilter"})},
  };
  return device;
}

void ImportTestDevice() {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "kelto-device.reg";
  {
    std::ofstream file(path, std::ios::binary);
    // The UTF-16LE byte order mark; every character follows as its low byte, then its high byte.
    file.write("\xFF\xFE", 2);
    const std::wstring reg = RegFile();
    for (wchar_t c : reg) file.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
  }
  // With /S, regedit imports without asking; the file is deleted only after regedit has ended,
  // within 60 seconds.
  std::string command = "regedit.exe /S \"" + path + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(
      CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  DeleteFileA(path.c_str());
}

class Win32DeviceInstallerTest : public ::testing::Test {
 protected:
  // Imported once for the whole suite; each test finds the same device again in its own SetUp.
  static void SetUpTestSuite() { ImportTestDevice(); }

  void SetUp() override {
    ASSERT_TRUE(installer.LoadSetupApi());
    // Lists present devices of every class, so the search does not depend on the device's class.
    set = installer.GetClassDevs(kDigcfAllClasses | kDigcfPresent);
    ASSERT_NE(set, InvalidDeviceInfoSet());
    TDeviceHelper helper(installer);
    helper.DeviceInfoSet = set;
    // Walks the list by index until EnumDeviceInfo fails; starts_with matches when the test ID is
    // the device's first hardware ID.
    for (std::uint32_t i = 0; installer.EnumDeviceInfo(set, i, record); ++i) {
      helper.DeviceInfoData = record;
      if (helper.GetString(spdrp::HardwareId).starts_with(kHardwareId)) return;
      // Only a match leaves record filled; each miss clears it before the next index.
      record = TDevInfoData{};
    }
    FAIL() << "the imported device is not listed";
  }
  void TearDown() override {
    if (set != InvalidDeviceInfoSet()) installer.DestroyDeviceInfoList(set);
  }

  win32::TWin32DeviceInstaller installer;
  TDeviceInfoSet set = InvalidDeviceInfoSet();
  TDevInfoData record;
};

TEST(Win32SetupApi, BindsEveryFunction) {
  ASSERT_TRUE(win32::LoadSetupApi());
  const win32::TSetupApi* api = win32::SetupApi();
  ASSERT_NE(api, nullptr);
  EXPECT_NE(api->GetClassDevsExA, nullptr);
  EXPECT_NE(api->GetDeviceRegistryPropertyA, nullptr);
  EXPECT_NE(api->DestroyClassImageList, nullptr);
  // Equal sizes let a TDevInfoData be passed where setupapi expects an SP_DEVINFO_DATA.
  EXPECT_EQ(sizeof(SP_DEVINFO_DATA), sizeof(TDevInfoData));
}

TEST_F(Win32DeviceInstallerTest, ProbeContract) {
  // t starts as REG_SZ, so the checks below show that the probe itself wrote REG_MULTI_SZ; s
  // receives the bytes needed for both IDs and their nulls.
  std::uint32_t t = kRegSz, s = 0;
  EXPECT_FALSE(installer.GetDeviceRegistryProperty(set, record, spdrp::HardwareId, &t, nullptr, 0, &s));
  EXPECT_EQ(installer.GetLastError(), kErrorInsufficientBuffer);
  EXPECT_EQ(t, kRegMultiSz);
  EXPECT_GT(s, std::strlen(kHardwareId));

  std::string buffer(s, '\0');
  // The second call passes exactly the reported size and must succeed.
  EXPECT_TRUE(installer.GetDeviceRegistryProperty(set, record, spdrp::HardwareId, &t, buffer.data(), s, &s));

  // A missing value fails with ERROR_INVALID_DATA; Wine also clears the type word (the fake's WineMissingType).
  t = kRegSz;
  EXPECT_FALSE(installer.GetDeviceRegistryProperty(set, record, spdrp::FriendlyName, &t, nullptr, 0, &s));
  EXPECT_EQ(installer.GetLastError(), kErrorInvalidData);
  // REG_SZ means the type was left alone, 0 that it was cleared; both are accepted.
  EXPECT_TRUE(t == kRegSz || t == 0) << t;

  // Wine lets a class name probe succeed without touching the last error; the adapter keeps the Windows contract.
  SetLastError(ERROR_SUCCESS);
  std::uint32_t required = 0;
  // The last error was cleared just before, so the kErrorInsufficientBuffer read next comes from
  // this call.
  EXPECT_FALSE(installer.ClassNameFromGuid(StringToGuid(kClassGuid), nullptr, 0, &required));
  EXPECT_EQ(installer.GetLastError(), kErrorInsufficientBuffer);
  // sizeof "KeltoTest" is 10: nine characters and the terminating null.
  EXPECT_EQ(required, sizeof "KeltoTest");
}

// Every reader gives the same answer through Wine's setupapi as through the fake holding the same values.
TEST_F(Win32DeviceInstallerTest, ReadersMatchTheFake) {
  FakeDeviceInstaller fake;
  fake.Devices = {FakeTwin()};
  fake.ClassNames[kClassGuid] = "KeltoTest";
  TDeviceHelper real(installer), modelled(fake);
  real.DeviceInfoSet = set;
  real.DeviceInfoData = record;
  modelled.DeviceInfoSet = fake.Set();
  modelled.DeviceInfoData = fake.RecordOf(0);

  // The list includes properties the device never had, such as Service, Driver and FriendlyName,
  // so both paths must also agree on what a missing value reads as.
  for (std::uint32_t prop :
       {spdrp::DeviceDesc, spdrp::HardwareId, spdrp::CompatibleIds, spdrp::Service, spdrp::Class, spdrp::Driver,
        spdrp::Mfg, spdrp::FriendlyName, spdrp::LocationInformation, spdrp::UpperFilters, spdrp::LowerFilters,
        spdrp::EnumeratorName, spdrp::UiNumberDescFormat, spdrp::ConfigFlags, spdrp::UiNumber})
    EXPECT_EQ(real.GetString(prop), modelled.GetString(prop)) << "property " << prop;
  for (std::uint32_t prop : {spdrp::UiNumber, spdrp::BusNumber, spdrp::Address, spdrp::Capabilities})
    EXPECT_EQ(real.GetDWORD(prop), modelled.GetDWORD(prop)) << "property " << prop;
  // Compared with the constant rather than the fake: the registry holds the GUID in lower case, so
  // this shows the reader parses it regardless of case.
  EXPECT_EQ(real.GetGuid(spdrp::ClassGuid), StringToGuid(kClassGuid));
  EXPECT_EQ(real.GetGuid(spdrp::BusTypeGuid), modelled.GetGuid(spdrp::BusTypeGuid));
  EXPECT_EQ(real.Capabilities(), modelled.Capabilities());
  EXPECT_EQ(real.ConfigFlags(), "CONFIGFLAG_DISABLED, CONFIGFLAG_FINISH_INSTALL, CONFIGFLAG_VERIFY_HARDWARE");
  EXPECT_EQ(real.ConfigFlags(), modelled.ConfigFlags());
  EXPECT_EQ(real.LegacyBusType(), modelled.LegacyBusType());
  EXPECT_EQ(real.InstallState(), modelled.InstallState());
  EXPECT_EQ(real.PowerData(), modelled.PowerData());
  EXPECT_EQ(real.GetPolicy(spdrp::RemovalPolicy), modelled.GetPolicy(spdrp::RemovalPolicy));
  EXPECT_EQ(real.DeviceClassName(record.ClassGuid), "KeltoTest");
  // A GUID with no class key gives an empty name.
  EXPECT_EQ(real.DeviceClassName(StringToGuid("{00000000-1111-2222-3333-444444444444}")), "");
}

TEST_F(Win32DeviceInstallerTest, EnumerationEndsWithFalse) {
  TDevInfoData data;
  // Index 100000 lies past the end of the list as long as the prefix lists fewer devices than
  // that.
  EXPECT_FALSE(installer.EnumDeviceInfo(set, 100000, data));
  EXPECT_EQ(installer.GetLastError(), kErrorNoMoreItems);
}

}  // namespace
}  // namespace kelto
