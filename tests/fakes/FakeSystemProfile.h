#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ports/Firmware.h"
#include "ports/PhysicalDrives.h"
#include "ports/SystemInfo.h"

namespace kelto::fakes {

// Host facts as plain fields; each call answers like the Windows function would.
class FakeSystemInfo : public ISystemInfo {
 public:
  std::string HostName = "buildhost";
  bool HostNameFails = false;
  std::uint64_t TotalPhys = 4294901760ull;
  std::uint16_t SystemLangId = 0x0409;
  std::uint16_t UserLangId = 0x0419;
  std::uint32_t Major = 6, Minor = 1;
  std::uint8_t ProductType = 1;
  bool VersionFails = false;
  TWow64Answer Wow64 = TWow64Answer::Wow64;
  int Wow64Queries = 0;
  // RtlGetVersion's answer, the true version (ProductType serves both calls); GetVersionExA answers Major and Minor
  // above, as the manifest lowers them.
  std::uint32_t TrueMajor = 10, TrueMinor = 0, TrueBuild = 19045;
  std::uint16_t SuiteMask = 0x0100;
  bool RtlVersionFails = false;
  std::optional<std::uint16_t> NativeMachine = kImageFileMachineAmd64;  // absent: no IsWow64Process2
  std::uint16_t NativeProcessorArchitecture = kProcessorArchitectureAmd64;

  int GetHostName(char* Name, int NameLength) override {
    if (HostNameFails || HostName.size() + 1 > static_cast<size_t>(NameLength)) return -1;
    std::memcpy(Name, HostName.c_str(), HostName.size() + 1);
    return 0;
  }
  bool GlobalMemoryStatusEx(TMemoryStatusEx& Status) override {
    if (Status.dwLength != sizeof Status) return false;
    Status.ullTotalPhys = TotalPhys;
    return true;
  }
  std::uint16_t GetSystemDefaultLangID() override { return SystemLangId; }
  std::uint16_t GetUserDefaultLangID() override { return UserLangId; }
  bool GetVersionExA(TOsVersionInfoEx& Info) override {
    if (VersionFails || Info.dwOSVersionInfoSize != sizeof Info) return false;
    Info.dwMajorVersion = Major;
    Info.dwMinorVersion = Minor;
    Info.wProductType = ProductType;
    return true;
  }
  TWow64Answer QueryWow64() override {
    ++Wow64Queries;
    return Wow64;
  }
  bool RtlGetVersion(TRtlOsVersionInfoEx& Info) override {
    if (RtlVersionFails || Info.dwOSVersionInfoSize != sizeof Info) return false;
    Info.dwMajorVersion = TrueMajor;
    Info.dwMinorVersion = TrueMinor;
    Info.dwBuildNumber = TrueBuild;
    Info.wProductType = ProductType;
    Info.wSuiteMask = SuiteMask;
    return true;
  }
  bool IsWow64Process2(std::uint16_t& ProcessMachine, std::uint16_t& Native) override {
    if (!NativeMachine) return false;
    ProcessMachine = *NativeMachine == kImageFileMachineI386 ? 0 : kImageFileMachineI386;  // the 32-bit agent
    Native = *NativeMachine;
    return true;
  }
  std::uint16_t GetNativeProcessorArchitecture() override { return NativeProcessorArchitecture; }
};

// The firmware interface or the registry copy, whichever the test sets up.
class FakeFirmware : public IFirmware {
 public:
  bool HasInterface = true;
  std::string Table;
  bool SecondCallFails = false;
  bool KeyOpens = false;
  std::optional<TRegistryBinaryValue> RegistryValue;

  bool HasFirmwareTableInterface() override { return HasInterface; }
  std::uint32_t GetSystemFirmwareTable(std::uint32_t Provider, std::uint32_t TableId, void* Buffer,
                                       std::uint32_t BufferSize) override {
    if (Provider != kFirmwareProviderRsmb || TableId != 0) return 0;
    const auto size = static_cast<std::uint32_t>(Table.size());
    if (Buffer == nullptr || BufferSize < size) return size;
    if (SecondCallFails) return 0;
    std::memcpy(Buffer, Table.data(), size);
    return size;
  }
  bool ReadSmbiosRegistryValue(std::optional<TRegistryBinaryValue>& Value) override {
    if (!KeyOpens) return false;
    Value = RegistryValue;
    return true;
  }
};

// Drives by number: a geometry answer and, optionally, identify data. Records what was asked.
class FakePhysicalDrives : public IPhysicalDrives {
 public:
  struct Drive {
    std::optional<TDiskGeometry> Geometry;  // absent: the geometry query fails
    bool AnswersSmartVersion = true;
    std::optional<TAtaIdentifyData> Identify;  // as the drive sends it; absent: identify fails
    std::uint8_t DriverError = 0;
  };
  std::map<int, Drive> Drives;
  std::vector<int> Opened;
  int OpenHandles = 0;
  std::vector<TSendCmdInParams> IdentifyRequests;

  std::unique_ptr<IDriveDevice> Open(std::uint8_t DriveNumber) override {
    Opened.push_back(DriveNumber);
    const auto found = Drives.find(DriveNumber);
    if (found == Drives.end()) return nullptr;
    return std::make_unique<Device>(*this, found->second);
  }

 private:
  class Device : public IDriveDevice {
   public:
    Device(FakePhysicalDrives& owner, const Drive& drive) : owner_(owner), drive_(drive) { ++owner_.OpenHandles; }
    ~Device() override { --owner_.OpenHandles; }
    bool DeviceIoControl(std::uint32_t Code, const void* In, std::uint32_t InSize, void* Out, std::uint32_t OutSize,
                         std::uint32_t& BytesReturned) override {
      BytesReturned = 0;
      switch (Code) {
        case kIoctlDiskGetDriveGeometry:
          if (!drive_.Geometry || OutSize < sizeof(TDiskGeometry)) return false;
          std::memcpy(Out, &*drive_.Geometry, sizeof(TDiskGeometry));
          BytesReturned = sizeof(TDiskGeometry);
          return true;
        case kSmartGetVersion:
          if (!drive_.AnswersSmartVersion || OutSize < sizeof(TGetVersionInParams)) return false;
          BytesReturned = sizeof(TGetVersionInParams);
          return true;
        case kSmartRcvDriveData: {
          if (InSize != sizeof(TSendCmdInParams) || OutSize != sizeof(TSendCmdOutParams)) return false;
          TSendCmdInParams request;
          std::memcpy(&request, In, sizeof request);
          owner_.IdentifyRequests.push_back(request);
          if (!drive_.Identify) return false;
          TSendCmdOutParams answer{};
          answer.cBufferSize = sizeof(TAtaIdentifyData);
          answer.bDriverError = drive_.DriverError;
          answer.bBuffer = *drive_.Identify;
          std::memcpy(Out, &answer, sizeof answer);
          BytesReturned = sizeof answer;
          return true;
        }
      }
      return false;
    }

   private:
    FakePhysicalDrives& owner_;
    const Drive& drive_;
  };
};

}  // namespace kelto::fakes
