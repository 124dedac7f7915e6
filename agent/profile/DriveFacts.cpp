#include "profile/DriveFacts.h"

#include <string_view>
#include <utility>
#include <vector>

#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

constexpr std::uint8_t kQueriedDrives = 8;

template <std::size_t Size>
void SwapWords(std::uint8_t (&Bytes)[Size]) {
  static_assert(Size % 2 == 0);
  for (std::size_t i = 0; i < Size; i += 2) std::swap(Bytes[i], Bytes[i + 1]);
}

// Every leading and trailing byte up to 0x20 goes: blanks, NULs and other controls alike.
template <std::size_t Size>
std::string Trimmed(const std::uint8_t (&Bytes)[Size]) {
  std::size_t first = 0, last = Size;
  while (first < last && Bytes[first] <= 0x20) ++first;
  while (last > first && Bytes[last - 1] <= 0x20) --last;
  return std::string(reinterpret_cast<const char*>(Bytes) + first, last - first);
}

TSendCmdInParams IdentifyRequest(std::uint8_t DriveNumber) {
  TSendCmdInParams request{};
  request.cBufferSize = sizeof(TAtaIdentifyData);
  request.irDriveRegs.bSectorCountReg = 1;
  request.irDriveRegs.bSectorNumberReg = 1;
  request.irDriveRegs.bDriveHeadReg = static_cast<std::uint8_t>(0xA0 | ((DriveNumber + 1) << 4));
  request.irDriveRegs.bCommandReg = kAtaIdentifyDevice;
  request.bDriveNumber = DriveNumber;
  return request;
}

void AddCount(XmlElement& Struct, const char* Name, std::int64_t Value) {
  if (Value == 0)
    AddMember(Struct, Name, "", false);
  else
    AddIntegerMember(Struct, Name, Value);
}

// The nil test looks at the text before the printable-ASCII filter: only-dropped bytes still send a string.
void AddText(XmlElement& Struct, const char* Name, const std::string& Value) {
  if (Value.empty())
    AddMember(Struct, Name, "", false);
  else
    AddParam(Struct, Name, Value, false);
}

}  // namespace

void CorrectDevInfo(TAtaIdentifyData& Identify) {
  SwapWords(Identify.SerialNumber);
  SwapWords(Identify.FirmwareRevision);
  SwapWords(Identify.ModelNumber);
}

void GetDevInfoNT(std::uint8_t DriveNumber, TDriveInfo& Info, IPhysicalDrives& Drives) {
  Info = TDriveInfo{};
  const std::unique_ptr<IDriveDevice> drive = Drives.Open(DriveNumber);
  if (!drive) return;

  std::uint32_t returned = 0;
  if (drive->DeviceIoControl(kIoctlDiskGetDriveGeometry, nullptr, 0, &Info.Geometry, sizeof Info.Geometry, returned) &&
      returned == sizeof Info.Geometry) {
    const TDiskGeometry& g = Info.Geometry;
    // Unsigned arithmetic: a nonsense geometry wraps instead of overflowing.
    Info.DriveSize = static_cast<std::int64_t>(static_cast<std::uint64_t>(g.Cylinders) * g.TracksPerCylinder *
                                               g.SectorsPerTrack * g.BytesPerSector);
  }

  TGetVersionInParams version{};
  if (!drive->DeviceIoControl(kSmartGetVersion, nullptr, 0, &version, sizeof version, returned)) return;

  const TSendCmdInParams request = IdentifyRequest(DriveNumber);
  TSendCmdOutParams answer{};
  if (!drive->DeviceIoControl(kSmartRcvDriveData, &request, sizeof request, &answer, sizeof answer, returned) ||
      answer.bDriverError != 0)
    return;

  CorrectDevInfo(answer.bBuffer);
  Info.Model = Trimmed(answer.bBuffer.ModelNumber);
  Info.Revision = Trimmed(answer.bBuffer.FirmwareRevision);
  Info.Serial = Trimmed(answer.bBuffer.SerialNumber);
}

void AddDrivesInfo(XmlElement& Struct, IPhysicalDrives& Drives) {
  std::vector<TDriveInfo> drives;
  for (std::uint8_t n = 0; n < kQueriedDrives; ++n) {
    TDriveInfo info;
    GetDevInfoNT(n, info, Drives);
    if (info.DriveSize != 0) drives.push_back(std::move(info));
  }
  if (drives.empty()) return;

  XmlElement& data = AddTypedMember(Struct, "drivesInfo", "array").AppendElement("data");
  for (const TDriveInfo& drive : drives) {
    XmlElement& item = data.AppendElement("value").AppendElement("struct");
    AddCount(item, "cylindersPerDrive", drive.Geometry.Cylinders);
    AddCount(item, "tracksPerCylinder", drive.Geometry.TracksPerCylinder);
    AddCount(item, "sectorsPerTrack", drive.Geometry.SectorsPerTrack);
    AddCount(item, "bytesPerSector", drive.Geometry.BytesPerSector);
    AddText(item, "model", drive.Model);
    AddText(item, "revision", drive.Revision);
    AddText(item, "serial", drive.Serial);
  }
}

}  // namespace kelto
