// Winsock 2 before windows.h, which would pull in the old Winsock otherwise.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include "fakes/FakeSystemProfile.h"
#include "platform/win32/profile/Win32PhysicalDrives.h"
#include "platform/win32/profile/Win32Firmware.h"
#include "platform/win32/profile/Win32SystemInfo.h"
#include "profile/DriveFacts.h"
#include "profile/FirmwareFacts.h"
#include "profile/HostFacts.h"
#include "protocol/XmlRpc.h"
#include "unit/profile/Members.h"

namespace kelto {
namespace {

using testing_members::Member;
using testing_members::MembersOf;
using testing_members::ValueOf;

std::vector<std::string> NamesOf(const std::vector<Member>& members) {
  std::vector<std::string> names;
  for (const Member& m : members) names.push_back(m.Name);
  return names;
}

TEST(Win32SystemInfo, HostFactsAreTheSystemsOwn) {
  win32::TWin32SystemInfo system;
  XmlDocument document;
  XmlElement& Struct = document.SetDocumentElement("struct");
  AddHostName(Struct, system);
  AddMemorySize(Struct, system);
  AddLocale(Struct, system);

  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host), 0);
  WSACleanup();
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
  ASSERT_GT(memory.ullTotalPhys, 0u);

  EXPECT_EQ(MembersOf(Struct), (std::vector<Member>{{"hostName", "string", host},  // an ASCII name here
                                                    {"memorySize", "i4", std::to_string(memory.ullTotalPhys >> 20)},
                                                    {"systemLCID", "i4", std::to_string(GetSystemDefaultLangID())},
                                                    {"userLCID", "i4", std::to_string(GetUserDefaultLangID())}}));
}

TEST(Win32SystemInfo, ShortNameAsTheFakeComputesItForTheSameVersion) {
  win32::TWin32SystemInfo system;
  OSVERSIONINFOEXA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info)));

  fakes::FakeSystemInfo fake;
  fake.Major = info.dwMajorVersion;
  fake.Minor = info.dwMinorVersion;
  fake.ProductType = info.wProductType;
  fake.Wow64 = TWow64Answer::Wow64;  // what the 64-bit build answers
  EXPECT_TRUE(IsWow64(system));
  EXPECT_EQ(GetSystemShortName(system), GetSystemShortName(fake))
      << info.dwMajorVersion << "." << info.dwMinorVersion << " type " << int(info.wProductType);
}

TEST(Win32Firmware, TableThroughGetSystemFirmwareTable) {
  win32::TWin32Firmware firmware;
  ASSERT_TRUE(firmware.HasFirmwareTableInterface());
  const std::string table = GetRawSmbiosTable(firmware);
  ASSERT_GT(table.size(), sizeof(TRawSmbiosHeader));
  EXPECT_EQ(table.size(), GetSystemFirmwareTable(kFirmwareProviderRsmb, 0, nullptr, 0));
  EXPECT_GE(table[1], 2);  // SMBIOS major version

  XmlDocument document;
  XmlElement& Struct = document.SetDocumentElement("struct");
  AddSysInfo(Struct, firmware);
  const auto members = MembersOf(ValueOf(Struct, "sysInfo"));
  EXPECT_EQ(members.at(0), (Member{"SMBiosData", "base64", Base64Encode(table)}));
  // Wine's table holds a BIOS, a system, a chassis and a baseboard structure, in that order.
  const std::vector<std::string> expected = {"SMBiosData",    "BIOSVendor",    "BIOSVersion",   "BIOSReleaseDate",
                                             "Manufacturer",  "ProductName",   "Version",       "SerialNumber",
                                             "SKUNumber",     "Family",        "Manufacturer3", "Version3",
                                             "SerialNumber3", "AssetTag3",     "Manufacturer2", "ProductName2",
                                             "Version2",      "SerialNumber2", "AssetTag2",     "LocationInChassis"};
  EXPECT_EQ(NamesOf(members), expected);
}

TEST(Win32Firmware, RegistryCopyAsStored) {
  constexpr char kKey[] = "SYSTEM\\CurrentControlSet\\services\\mssmbios\\Data";
  win32::TWin32Firmware firmware;
  std::optional<TRegistryBinaryValue> value;
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\services\\mssmbios");
  EXPECT_FALSE(firmware.ReadSmbiosRegistryValue(value));

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_TRUE(firmware.ReadSmbiosRegistryValue(value));
  EXPECT_FALSE(value.has_value());

  const std::string bytes("\x00\x02\x04\x00\x00\x00\x00\x00", 8);
  RegSetValueExA(key, "SMBiosData", 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()), 8);
  EXPECT_TRUE(firmware.ReadSmbiosRegistryValue(value));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->Type, static_cast<std::uint32_t>(REG_BINARY));
  EXPECT_EQ(value->Data, bytes);

  RegSetValueExA(key, "SMBiosData", 0, REG_SZ, reinterpret_cast<const BYTE*>("text"), 5);
  EXPECT_TRUE(firmware.ReadSmbiosRegistryValue(value));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->Type, static_cast<std::uint32_t>(REG_SZ));
  RegCloseKey(key);
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\services\\mssmbios");
}

// Wine answers the geometry of PhysicalDrive0 but no SMART query: the drive is listed without identity.
TEST(Win32Drives, GeometryWithoutIdentityFailsQuietly) {
  win32::TWin32PhysicalDrives drives;
  TDriveInfo info;
  GetDevInfoNT(0, info, drives);
  EXPECT_NE(info.DriveSize, 0);
  EXPECT_EQ(info.DriveSize, info.Geometry.Cylinders * info.Geometry.TracksPerCylinder * info.Geometry.SectorsPerTrack *
                                info.Geometry.BytesPerSector);
  EXPECT_EQ(info.Model, "");
  EXPECT_EQ(info.Serial, "");

  TDriveInfo absent;
  GetDevInfoNT(200, absent, drives);  // no such drive
  EXPECT_EQ(absent.DriveSize, 0);

  XmlDocument document;
  XmlElement& Struct = document.SetDocumentElement("struct");
  AddDrivesInfo(Struct, drives);
  const XmlElement& data = ValueOf(Struct, "drivesInfo").RequiredChild("data");
  ASSERT_GE(data.Children().size(), 1u);
  const auto first = MembersOf(data.Children()[0]->RequiredChild("struct"));
  EXPECT_EQ(NamesOf(first), (std::vector<std::string>{"cylindersPerDrive", "tracksPerCylinder", "sectorsPerTrack",
                                                      "bytesPerSector", "model", "revision", "serial"}));
  EXPECT_EQ(first[3], (Member{"bytesPerSector", "i4", std::to_string(info.Geometry.BytesPerSector)}));
  EXPECT_EQ(first[4], (Member{"model", "nil", ""}));
}

// The profile members of a real report, saved and read back by the reader the agent parses replies with.
TEST(Win32Profile, ReportFragmentIsWellFormed) {
  win32::TWin32SystemInfo system;
  win32::TWin32Firmware firmware;
  win32::TWin32PhysicalDrives drives;
  XmlDocument document = XmlDocument::NewCall();
  XmlElement& Struct = BeginCall(document, "kelto.checkDrivers");
  AddOSVersion(Struct, system);
  AddHostName(Struct, system);
  AddLocale(Struct, system);
  AddMemorySize(Struct, system);
  AddDrivesInfo(Struct, drives);
  AddSysInfo(Struct, firmware);
  AddOSInfo(Struct, system);

  const std::string text = document.Save();
  const XmlDocument parsed = XmlDocument::Load(text);
  const XmlElement& struct2 =
      parsed.DocumentElement()->RequiredChild("params").RequiredChild("param").RequiredChild("value").RequiredChild(
          "struct");
  EXPECT_EQ(NamesOf(MembersOf(struct2)), (std::vector<std::string>{"osVersion", "hostName", "systemLCID", "userLCID",
                                                                   "memorySize", "drivesInfo", "sysInfo", "osInfo"}));
  EXPECT_EQ(MembersOf(struct2), MembersOf(Struct));
}

}  // namespace
}  // namespace kelto
