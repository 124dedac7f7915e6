#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelto {

// DISK_GEOMETRY.
struct TDiskGeometry {
  std::int64_t Cylinders;
  std::uint32_t MediaType;
  std::uint32_t TracksPerCylinder;
  std::uint32_t SectorsPerTrack;
  std::uint32_t BytesPerSector;
};
static_assert(sizeof(TDiskGeometry) == 24);

// GETVERSIONINPARAMS.
struct TGetVersionInParams {
  std::uint8_t bVersion;
  std::uint8_t bRevision;
  std::uint8_t bReserved;
  std::uint8_t bIDEDeviceMap;
  std::uint32_t fCapabilities;
  std::uint32_t dwReserved[4];
};
static_assert(sizeof(TGetVersionInParams) == 24);

// IDEREGS.
struct TIdeRegs {
  std::uint8_t bFeaturesReg;
  std::uint8_t bSectorCountReg;
  std::uint8_t bSectorNumberReg;
  std::uint8_t bCylLowReg;
  std::uint8_t bCylHighReg;
  std::uint8_t bDriveHeadReg;
  std::uint8_t bCommandReg;
  std::uint8_t bReserved;
};
static_assert(sizeof(TIdeRegs) == 8);

// SENDCMDINPARAMS without its one-byte bBuffer: the 32 bytes an identify request sends.
struct TSendCmdInParams {
  std::uint32_t cBufferSize;
  TIdeRegs irDriveRegs;
  std::uint8_t bDriveNumber;
  std::uint8_t bReserved[3];
  std::uint8_t dwReserved[16];
};
static_assert(sizeof(TSendCmdInParams) == 32 && offsetof(TSendCmdInParams, bDriveNumber) == 12);

// ATA IDENTIFY DEVICE data: 256 words; the strings hold two characters a word, the first in the word's high byte.
struct TAtaIdentifyData {
  std::uint16_t Words0To9[10];
  std::uint8_t SerialNumber[20];  // words 10-19
  std::uint16_t Words20To22[3];
  std::uint8_t FirmwareRevision[8];  // words 23-26
  std::uint8_t ModelNumber[40];      // words 27-46
  std::uint16_t Words47To255[209];
};
static_assert(sizeof(TAtaIdentifyData) == 512 && offsetof(TAtaIdentifyData, SerialNumber) == 20 &&
              offsetof(TAtaIdentifyData, FirmwareRevision) == 46 && offsetof(TAtaIdentifyData, ModelNumber) == 54);

// SENDCMDOUTPARAMS with the identify data: the 528 bytes an identify answer fills.
struct TSendCmdOutParams {
  std::uint32_t cBufferSize;
  std::uint8_t bDriverError;
  std::uint8_t bIDEError;
  std::uint8_t bReserved[10];
  TAtaIdentifyData bBuffer;
};
static_assert(sizeof(TSendCmdOutParams) == 528 && offsetof(TSendCmdOutParams, bBuffer) == 16);

inline constexpr std::uint32_t kIoctlDiskGetDriveGeometry = 0x00070000;
inline constexpr std::uint32_t kSmartGetVersion = 0x00074080;
inline constexpr std::uint32_t kSmartRcvDriveData = 0x0007C088;
inline constexpr std::uint8_t kAtaIdentifyDevice = 0xEC;

// One opened physical drive; closed when destroyed.
class IDriveDevice {
 public:
  virtual ~IDriveDevice() = default;
  // DeviceIoControl on the drive's handle.
  virtual bool DeviceIoControl(std::uint32_t Code, const void* In, std::uint32_t InSize, void* Out,
                               std::uint32_t OutSize, std::uint32_t& BytesReturned) = 0;
};

// The machine's physical drives.
class IPhysicalDrives {
 public:
  virtual ~IPhysicalDrives() = default;
  // "\\.\PhysicalDrive<n>" for reading and writing, shared for both, existing only; null when it cannot be opened.
  virtual std::unique_ptr<IDriveDevice> Open(std::uint8_t DriveNumber) = 0;
};

}  // namespace kelto
