#include "profile/FirmwareFacts.h"

#include <gtest/gtest.h>

#include "Members.h"
#include "SmbiosTables.h"
#include "ports/Registry.h"
#include "fakes/FakeSystemProfile.h"
#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

using fakes::FakeFirmware;
using testing_members::Member;
using testing_members::MembersOf;
using testing_members::ValueOf;
namespace t = smbios_tables;

std::vector<Member> SysInfoOf(std::string_view table) {
  XmlDocument document;
  XmlElement& Struct = document.SetDocumentElement("struct");
  AddSysInfoOf(Struct, table);
  return MembersOf(ValueOf(Struct, "sysInfo"));
}

Member Data(std::string_view table) {
  return {"SMBiosData", "base64", Base64Encode(table)};
}
Member S(const char* name, const char* text) {
  return {name, "string", text};
}

TEST(GetSmbiosString, CountsStringsAndStopsAtTheSetsEnd) {
  const std::string set("abc\0de\0\0XY", 10);
  EXPECT_EQ(GetNextSection(set, 0), 8u);
  EXPECT_EQ(GetSmbiosString(set, 0, 0), "");
  EXPECT_EQ(GetSmbiosString(set, 0, 1), "abc");
  EXPECT_EQ(GetSmbiosString(set, 0, 2), "de");
  EXPECT_EQ(GetSmbiosString(set, 0, 3), "");
  EXPECT_EQ(GetSmbiosString(set, 0, 255), "");

  const std::string empty("\0\0", 2);
  EXPECT_EQ(GetNextSection(empty, 0), 2u);
  EXPECT_EQ(GetSmbiosString(empty, 0, 1), "");
  EXPECT_EQ(GetSmbiosString(empty, 0, 2), "");

  const std::string open("abc\0de", 6);  // never closed: nothing past the buffer is read
  EXPECT_EQ(GetNextSection(open, 0), std::string_view::npos);
  EXPECT_EQ(GetSmbiosString(open, 0, 1), "");
  EXPECT_EQ(GetNextSection(std::string("a\0", 2), 0), std::string_view::npos);
}

TEST(AddSysInfo, TwoProcessorsInTableOrder) {
  const std::string table = t::TwoProcessors();
  EXPECT_EQ(SysInfoOf(table), (std::vector<Member>{
                                  Data(table),
                                  S("BIOSVendor", "Kelto BIOS Inc."),
                                  S("BIOSVersion", "1.02"),
                                  S("BIOSReleaseDate", "03/14/2024"),
                                  S("Manufacturer", "Kelto"),
                                  S("ProductName", "K-100"),
                                  S("Version", "Rev A"),
                                  S("SerialNumber", "SN-0001"),
                                  S("SKUNumber", "SKU-9"),
                                  S("Family", "Desktops"),
                                  S("Manufacturer2", "Board Co"),
                                  S("ProductName2", "B-1"),
                                  S("Version2", "v2"),
                                  S("SerialNumber2", "BSN-7"),
                                  S("AssetTag2", "Tag 2"),
                                  S("LocationInChassis", "Slot 0"),
                                  S("Manufacturer3", "Chassis Co"),
                                  S("Version3", "C1"),
                                  S("SerialNumber3", "CSN-3"),
                                  S("AssetTag3", "Tag 3"),
                                  S("SocketDesignation", "CPU0"),
                                  S("ProcessorManufacturer", "GenuineKelto"),
                                  S("ProcessorVersion", "Kelto 9000"),
                                  S("SerialNumber4", "PSN-0"),
                                  S("AssetTagNumber", "PAT-0"),
                                  S("PartNumber", "PN-0"),
                                  S("SocketDesignation", "CPU1"),
                                  S("ProcessorManufacturer", "GenuineKelto"),
                                  S("ProcessorVersion", "Kelto 9001"),
                                  S("SerialNumber4", ""),
                                  S("AssetTagNumber", "PAT-1"),
                                  S("PartNumber", "PN-1"),
                              }));
}

TEST(AddSysInfo, EdgeTables) {
  const std::string smbios23 = t::Smbios23System();
  EXPECT_EQ(SysInfoOf(smbios23),
            (std::vector<Member>{Data(smbios23), S("Manufacturer", "Old Co"), S("ProductName", "Old Box"),
                                 S("Version", "1"), S("SerialNumber", "OSN"), S("SKUNumber", ""), S("Family", "")}));
  const std::string dirty = t::DirtyStrings();
  EXPECT_EQ(SysInfoOf(dirty), (std::vector<Member>{Data(dirty), S("BIOSVendor", "Caf BIOS"), S("BIOSVersion", ""),
                                                   S("BIOSReleaseDate", "12/31/99\x7F")}));
  const std::string past = t::NumbersPastTheEnd();
  EXPECT_EQ(SysInfoOf(past), (std::vector<Member>{Data(past), S("Manufacturer2", "Board Co"), S("ProductName2", "B-1"),
                                                  S("Version2", ""), S("SerialNumber2", ""), S("AssetTag2", ""),
                                                  S("LocationInChassis", ""), S("Manufacturer3", ""), S("Version3", ""),
                                                  S("SerialNumber3", ""), S("AssetTag3", "")}));
  const std::string late = t::AfterEndOfTable();
  EXPECT_EQ(SysInfoOf(late),
            (std::vector<Member>{Data(late), S("BIOSVendor", "First"), S("BIOSVersion", ""), S("BIOSReleaseDate", ""),
                                 S("Manufacturer", "Late Co"), S("ProductName", "Late Box"), S("Version", ""),
                                 S("SerialNumber", ""), S("SKUNumber", ""), S("Family", "")}));
  EXPECT_EQ(SysInfoOf(""), (std::vector<Member>{{"SMBiosData", "base64", ""}}));
}

TEST(AddSysInfo, MalformedTablesStopTheWalkInsideTheBuffer) {
  const std::string good = t::Structure(0, 0, t::Fields(0x12, {{0x04, 1}}), {"Vendor"});
  const std::string header = t::Table({});
  struct Case {
    const char* what;
    std::string table;
    size_t members;  // SMBiosData plus the members of the structures before the bad one
  } cases[] = {
      {"header only", header, 1},
      {"shorter than the header", header.substr(0, 5), 1},
      {"one byte of a structure", header + good + '\x01', 4},
      {"length byte below four", header + good + std::string("\x01\x02\x00\x00\x00\x00", 6), 4},
      {"formatted area past the end", header + good + std::string("\x01\x1B\x00\x00\x01", 5), 4},
      {"string set not closed", header + good + t::Structure(1, 1, t::Fields(0x1B, {{0x04, 1}}), {"Co"}).substr(0, 29),
       4},
      {"string set starts at the end", header + good + t::Structure(1, 1, t::Fields(0x1B, {}), {}).substr(0, 0x1B), 4},
  };
  for (const Case& c : cases) EXPECT_EQ(SysInfoOf(c.table).size(), c.members) << c.what;
}

TEST(GetRawSmbiosTable, FirmwareInterfaceFirst) {
  FakeFirmware firmware;
  firmware.Table = t::TwoProcessors();
  firmware.KeyOpens = true;
  firmware.RegistryValue = TRegistryBinaryValue{3, "ignored"};
  EXPECT_EQ(GetRawSmbiosTable(firmware), firmware.Table);

  firmware.SecondCallFails = true;
  EXPECT_EQ(GetRawSmbiosTable(firmware), "");
  firmware.Table.clear();
  EXPECT_EQ(GetRawSmbiosTable(firmware), "");
}

TEST(GetRawSmbiosTable, RegistryCopyWithoutTheInterface) {
  FakeFirmware firmware;
  firmware.HasInterface = false;
  EXPECT_EQ(GetRawSmbiosTable(firmware), "");  // no key
  firmware.KeyOpens = true;
  EXPECT_EQ(GetRawSmbiosTable(firmware), "");  // no value
  firmware.RegistryValue = TRegistryBinaryValue{3, t::Smbios23System()};
  EXPECT_EQ(GetRawSmbiosTable(firmware), t::Smbios23System());
  firmware.RegistryValue = TRegistryBinaryValue{3, std::string(0x20000, 'x')};
  EXPECT_EQ(GetRawSmbiosTable(firmware).size(), 0x20000u);

  for (const TRegistryBinaryValue& bad :
       {TRegistryBinaryValue{3, std::string(0x20001, 'x')}, TRegistryBinaryValue{1, "text"}}) {
    firmware.RegistryValue = bad;
    XmlDocument document;
    XmlElement& Struct = document.SetDocumentElement("struct");
    try {
      AddSysInfo(Struct, firmware);
      FAIL() << "no exception";
    } catch (const ERegistryException& e) {
      EXPECT_STREQ(e.what(), "Invalid data type for 'SMBiosData'");
    }
  }
}

}  // namespace
}  // namespace kelto
