#include "profile/DriveFacts.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Members.h"
#include "fakes/FakeSystemProfile.h"

namespace kelto {
namespace {

using fakes::FakePhysicalDrives;
using testing_members::Member;
using testing_members::MembersOf;

// IDENTIFY DEVICE data as a drive sends it: each string two characters a word, the first in the high byte, so in
// memory (little-endian words) every pair of bytes is swapped.
TAtaIdentifyData IdentifyData(const std::string& serial, const std::string& revision, const std::string& model,
                              char pad = ' ') {
  std::uint8_t bytes[512] = {};
  const auto put = [&](size_t offset, size_t size, std::string text) {
    text.resize(size, pad);
    for (size_t i = 0; i < size; i += 2) {
      bytes[offset + i] = static_cast<std::uint8_t>(text[i + 1]);
      bytes[offset + i + 1] = static_cast<std::uint8_t>(text[i]);
    }
  };
  // Byte positions from the ATA layout (words 10-19, 23-26, 27-46), not from our struct.
  put(20, 20, serial);
  put(46, 8, revision);
  put(54, 40, model);
  bytes[0] = 0x40;  // general configuration: fixed device
  TAtaIdentifyData data;
  std::memcpy(&data, bytes, sizeof data);
  return data;
}

TDiskGeometry Geometry(std::int64_t cylinders) {
  return {cylinders, 12, 255, 63, 512};
}

TEST(CorrectDevInfo, SwapsOnlyTheStringWords) {
  std::uint8_t data[512];
  for (size_t i = 0; i < 512; ++i) data[i] = static_cast<std::uint8_t>(i);
  TAtaIdentifyData identify;
  std::memcpy(&identify, data, sizeof identify);
  CorrectDevInfo(identify);
  std::memcpy(data, &identify, sizeof identify);
  EXPECT_EQ(data[19], 19);
  EXPECT_EQ(data[20], 21);
  EXPECT_EQ(data[21], 20);
  EXPECT_EQ(data[38], 39);
  EXPECT_EQ(data[40], 40);  // words 20-22 untouched
  EXPECT_EQ(data[45], 45);
  EXPECT_EQ(data[46], 47);
  EXPECT_EQ(data[92], 93);
  EXPECT_EQ(data[93], 92);
  EXPECT_EQ(data[94], 94);
}

TEST(GetDevInfoNT, IdentityTrimmedAndRequestLaidOut) {
  FakePhysicalDrives drives;
  drives.Drives[2] = {Geometry(1000), true, IdentifyData("   WD-1234", "1.0", "Kelto SSD 500")};
  TDriveInfo info;
  info.Model = "stale";
  GetDevInfoNT(2, info, drives);
  EXPECT_EQ(info.DriveSize, 1000ll * 255 * 63 * 512);
  EXPECT_EQ(info.Model, "Kelto SSD 500");
  EXPECT_EQ(info.Revision, "1.0");
  EXPECT_EQ(info.Serial, "WD-1234");
  EXPECT_EQ(drives.OpenHandles, 0);

  ASSERT_EQ(drives.IdentifyRequests.size(), 1u);
  const TSendCmdInParams& r = drives.IdentifyRequests[0];
  EXPECT_EQ(r.cBufferSize, 512u);
  EXPECT_EQ(r.irDriveRegs.bFeaturesReg, 0);
  EXPECT_EQ(r.irDriveRegs.bSectorCountReg, 1);
  EXPECT_EQ(r.irDriveRegs.bSectorNumberReg, 1);
  EXPECT_EQ(r.irDriveRegs.bDriveHeadReg, 0xB0);  // 0xA0 | (3 << 4)
  EXPECT_EQ(r.irDriveRegs.bCommandReg, 0xEC);
  EXPECT_EQ(r.bDriveNumber, 2);
}

TEST(GetDevInfoNT, NulPaddingIsTrimmedAndANulInsideIsKept) {
  FakePhysicalDrives drives;
  drives.Drives[0] = {Geometry(10), true,
                      IdentifyData(std::string("\0\0WD-9", 6), "2.0", std::string("Kelto\0SSD", 9), '\0')};
  TDriveInfo info;
  GetDevInfoNT(0, info, drives);
  EXPECT_EQ(info.Model, std::string("Kelto\0SSD", 9));
  EXPECT_EQ(info.Revision, "2.0");
  EXPECT_EQ(info.Serial, "WD-9");
}

TEST(GetDevInfoNT, FailuresLeaveWhatWasLearnt) {
  struct Case {
    const char* what;
    FakePhysicalDrives::Drive drive;
    bool sized, identified;
  } cases[] = {
      {"geometry fails, identify answers", {std::nullopt, true, IdentifyData("S", "R", "M")}, false, true},
      {"identify fails", {Geometry(10), true, std::nullopt}, true, false},
      {"no SMART version", {Geometry(10), false, IdentifyData("S", "R", "M")}, true, false},
      {"driver error", {Geometry(10), true, IdentifyData("S", "R", "M"), 1}, true, false},
      {"zero geometry", {TDiskGeometry{}, true, std::nullopt}, false, false},
  };
  for (const Case& c : cases) {
    FakePhysicalDrives drives;
    drives.Drives[0] = c.drive;
    TDriveInfo info;
    GetDevInfoNT(0, info, drives);
    EXPECT_EQ(info.DriveSize != 0, c.sized) << c.what;
    EXPECT_EQ(!info.Model.empty(), c.identified) << c.what;
    EXPECT_EQ(drives.OpenHandles, 0) << c.what;
  }
}

TEST(AddDrivesInfo, DrivesZeroAndTwoOnly) {
  FakePhysicalDrives drives;
  TAtaIdentifyData model80 = IdentifyData("        ", "", "Disk\x80X");
  drives.Drives[0] = {Geometry(1000), true, IdentifyData("  SER 0", "FW01", "Model Zero")};
  drives.Drives[1] = {std::nullopt, true, IdentifyData("S1", "F1", "Geometry fails")};
  drives.Drives[2] = {TDiskGeometry{7, 12, 0x10, 0x3F, 0x200}, true, model80};
  drives.Drives[3] = {Geometry(5), true, std::nullopt};
  drives.Drives[3].Geometry->SectorsPerTrack = 0;  // a zero product: not listed
  drives.Drives[8] = {Geometry(9), true, IdentifyData("S8", "F8", "Ninth")};

  XmlDocument document;
  XmlElement& Struct = document.SetDocumentElement("struct");
  AddDrivesInfo(Struct, drives);
  EXPECT_EQ(drives.Opened, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(drives.OpenHandles, 0);

  const auto members = MembersOf(Struct);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].Name, "drivesInfo");
  const XmlElement& data = testing_members::ValueOf(Struct, "drivesInfo").RequiredChild("data");
  ASSERT_EQ(data.Children().size(), 2u);
  const auto first = MembersOf(data.Children()[0]->RequiredChild("struct"));
  const auto second = MembersOf(data.Children()[1]->RequiredChild("struct"));
  EXPECT_EQ(first, (std::vector<Member>{{"cylindersPerDrive", "i4", "1000"},
                                        {"tracksPerCylinder", "i4", "255"},
                                        {"sectorsPerTrack", "i4", "63"},
                                        {"bytesPerSector", "i4", "512"},
                                        {"model", "string", "Model Zero"},
                                        {"revision", "string", "FW01"},
                                        {"serial", "string", "SER 0"}}));
  EXPECT_EQ(second, (std::vector<Member>{{"cylindersPerDrive", "i4", "7"},
                                         {"tracksPerCylinder", "i4", "16"},
                                         {"sectorsPerTrack", "i4", "63"},
                                         {"bytesPerSector", "i4", "512"},
                                         {"model", "string", "DiskX"},
                                         {"revision", "nil", ""},
                                         {"serial", "nil", ""}}));
}

TEST(AddDrivesInfo, GeometryWithoutIdentityAndNoDrives) {
  FakePhysicalDrives drives;
  drives.Drives[5] = {TDiskGeometry{0x1'0000'0000ll, 0, 1, 1, 1}, false, std::nullopt};
  XmlDocument document;
  XmlElement& Struct = document.SetDocumentElement("struct");
  AddDrivesInfo(Struct, drives);
  const XmlElement& data = testing_members::ValueOf(Struct, "drivesInfo").RequiredChild("data");
  ASSERT_EQ(data.Children().size(), 1u);
  EXPECT_EQ(MembersOf(data.Children()[0]->RequiredChild("struct")),
            (std::vector<Member>{{"cylindersPerDrive", "i4", "4294967296"},
                                 {"tracksPerCylinder", "i4", "1"},
                                 {"sectorsPerTrack", "i4", "1"},
                                 {"bytesPerSector", "i4", "1"},
                                 {"model", "nil", ""},
                                 {"revision", "nil", ""},
                                 {"serial", "nil", ""}}));

  FakePhysicalDrives none;
  XmlDocument emptyDocument;
  XmlElement& empty = emptyDocument.SetDocumentElement("struct");
  AddDrivesInfo(empty, none);
  EXPECT_TRUE(empty.Children().empty());
}

}  // namespace
}  // namespace kelto
