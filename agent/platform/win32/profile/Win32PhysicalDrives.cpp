#include "platform/win32/profile/Win32PhysicalDrives.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <string>
#include <utility>

#include "platform/win32/Win32Handle.h"

namespace kelto::win32 {
namespace {

static_assert(sizeof(DISK_GEOMETRY) == 24 && sizeof(TDiskGeometry) == sizeof(DISK_GEOMETRY));
static_assert(offsetof(DISK_GEOMETRY, BytesPerSector) == offsetof(TDiskGeometry, BytesPerSector));
static_assert(sizeof(GETVERSIONINPARAMS) == 24 && sizeof(TGetVersionInParams) == sizeof(GETVERSIONINPARAMS));
static_assert(sizeof(IDEREGS) == sizeof(TIdeRegs));
// The Windows records end in a one-byte bBuffer: the request sends the 32 bytes before it, the answer fills 16 + 512.
static_assert(offsetof(SENDCMDINPARAMS, bBuffer) == sizeof(TSendCmdInParams));
static_assert(offsetof(SENDCMDINPARAMS, bDriveNumber) == offsetof(TSendCmdInParams, bDriveNumber));
static_assert(offsetof(SENDCMDOUTPARAMS, bBuffer) == offsetof(TSendCmdOutParams, bBuffer));
static_assert(IOCTL_DISK_GET_DRIVE_GEOMETRY == kIoctlDiskGetDriveGeometry && SMART_GET_VERSION == kSmartGetVersion &&
              SMART_RCV_DRIVE_DATA == kSmartRcvDriveData && ID_CMD == kAtaIdentifyDevice);

class TWin32DriveDevice : public IDriveDevice {
 public:
  explicit TWin32DriveDevice(TUniqueHandle handle) : handle_(std::move(handle)) {}

  bool DeviceIoControl(std::uint32_t Code, const void* In, std::uint32_t InSize, void* Out, std::uint32_t OutSize,
                       std::uint32_t& BytesReturned) override {
    DWORD returned = 0;
    const bool ok =
        ::DeviceIoControl(handle_.get(), Code, const_cast<void*>(In), InSize, Out, OutSize, &returned, nullptr);
    BytesReturned = returned;
    return ok;
  }

 private:
  TUniqueHandle handle_;
};

}  // namespace

std::unique_ptr<IDriveDevice> TWin32PhysicalDrives::Open(std::uint8_t DriveNumber) {
  const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(DriveNumber);
  TUniqueHandle handle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
  if (!handle) return nullptr;
  return std::make_unique<TWin32DriveDevice>(std::move(handle));
}

}  // namespace kelto::win32
