#pragma once

#include <cstdint>

namespace kelto {

// A GUID in its Windows memory layout.
struct TGuid {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};

  friend bool operator==(const TGuid&, const TGuid&) = default;
};
static_assert(sizeof(TGuid) == 16);

// SP_DEVINFO_DATA: 28 bytes on x86, 32 on x64 (Reserved is pointer-sized). The Win32 adapter asserts the match.
struct TDevInfoData {
  std::uint32_t cbSize = sizeof(TDevInfoData);
  TGuid ClassGuid;
  std::uint32_t DevInst = 0;
  std::uintptr_t Reserved = 0;
};
static_assert(sizeof(TDevInfoData) == (sizeof(void*) == 4 ? 28 : 32));

// SP_CLASSIMAGELIST_DATA: 12 bytes on x86, 24 on x64.
struct TClassImageListData {
  std::uint32_t cbSize = sizeof(TClassImageListData);
  void* ImageList = nullptr;  // HIMAGELIST
  std::uintptr_t Reserved = 0;
};
static_assert(sizeof(TClassImageListData) == (sizeof(void*) == 4 ? 12 : 24));

// HDEVINFO; INVALID_HANDLE_VALUE marks a set that could not be created.
using TDeviceInfoSet = void*;
inline TDeviceInfoSet InvalidDeviceInfoSet() {
  return reinterpret_cast<TDeviceInfoSet>(~std::uintptr_t{0});
}

inline constexpr std::uint32_t kDigcfPresent = 0x2;
inline constexpr std::uint32_t kDigcfAllClasses = 0x4;

inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorProcNotFound = 127;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

// SPDRP_* property codes the inventory reads (the names without the prefix, so Windows' macros never collide).
namespace spdrp {
inline constexpr std::uint32_t DeviceDesc = 0x00;
inline constexpr std::uint32_t HardwareId = 0x01;
inline constexpr std::uint32_t CompatibleIds = 0x02;
inline constexpr std::uint32_t Service = 0x04;
inline constexpr std::uint32_t Class = 0x07;
inline constexpr std::uint32_t ClassGuid = 0x08;
inline constexpr std::uint32_t Driver = 0x09;
inline constexpr std::uint32_t ConfigFlags = 0x0A;
inline constexpr std::uint32_t Mfg = 0x0B;
inline constexpr std::uint32_t FriendlyName = 0x0C;
inline constexpr std::uint32_t LocationInformation = 0x0D;
inline constexpr std::uint32_t PhysicalDeviceObjectName = 0x0E;
inline constexpr std::uint32_t Capabilities = 0x0F;
inline constexpr std::uint32_t UiNumber = 0x10;
inline constexpr std::uint32_t UpperFilters = 0x11;
inline constexpr std::uint32_t LowerFilters = 0x12;
inline constexpr std::uint32_t BusTypeGuid = 0x13;
inline constexpr std::uint32_t LegacyBusType = 0x14;
inline constexpr std::uint32_t BusNumber = 0x15;
inline constexpr std::uint32_t EnumeratorName = 0x16;
inline constexpr std::uint32_t Characteristics = 0x1B;
inline constexpr std::uint32_t Address = 0x1C;
inline constexpr std::uint32_t UiNumberDescFormat = 0x1D;
inline constexpr std::uint32_t DevicePowerData = 0x1E;
inline constexpr std::uint32_t RemovalPolicy = 0x1F;
inline constexpr std::uint32_t RemovalPolicyHwDefault = 0x20;
inline constexpr std::uint32_t RemovalPolicyOverride = 0x21;
inline constexpr std::uint32_t InstallState = 0x22;
}  // namespace spdrp

// The Windows device installer (setupapi.dll, ANSI forms), one method per function the inventory calls.
// Results and the last error behave as the real functions do, so readers written against it run unchanged on Windows.
class IDeviceInstaller {
 public:
  virtual ~IDeviceInstaller() = default;

  // Binds the installer functions; false leaves the reason in GetLastError.
  virtual bool LoadSetupApi() = 0;
  // The calling thread's last-error value, as the previous call left it.
  virtual std::uint32_t GetLastError() = 0;

  // SetupDiGetClassDevsExA(no class, no enumerator, no window, Flags, no set, local machine): InvalidDeviceInfoSet() on
  // failure.
  virtual TDeviceInfoSet GetClassDevs(std::uint32_t Flags) = 0;
  // SetupDiDestroyDeviceInfoList.
  virtual bool DestroyDeviceInfoList(TDeviceInfoSet Set) = 0;
  // SetupDiEnumDeviceInfo: Data.cbSize must be sizeof(TDevInfoData); false past the end (ERROR_NO_MORE_ITEMS).
  virtual bool EnumDeviceInfo(TDeviceInfoSet Set, std::uint32_t MemberIndex, TDevInfoData& Data) = 0;
  // SetupDiGetDeviceRegistryPropertyA. A probe (no buffer, size 0) of an existing value fails with
  // ERROR_INSUFFICIENT_BUFFER and reports the value's type and size; a missing value fails with another error and
  // leaves the type word alone; a buffer that is too small fails the same way as the probe.
  virtual bool GetDeviceRegistryProperty(TDeviceInfoSet Set, TDevInfoData& Data, std::uint32_t Property,
                                         std::uint32_t* PropertyRegDataType, void* Buffer, std::uint32_t BufferSize,
                                         std::uint32_t* RequiredSize) = 0;
  // SetupDiClassNameFromGuidA: the same probe pattern; the size counts characters with the terminating NUL.
  virtual bool ClassNameFromGuid(const TGuid& ClassGuid, char* ClassName, std::uint32_t ClassNameSize,
                                 std::uint32_t* RequiredSize) = 0;
  // SetupDiGetClassImageList: Data.cbSize must be sizeof(TClassImageListData).
  virtual bool GetClassImageList(TClassImageListData& Data) = 0;
  // SetupDiGetClassImageIndex: ImageIndex is written only when the class has an image.
  virtual bool GetClassImageIndex(const TClassImageListData& Data, const TGuid& ClassGuid, int* ImageIndex) = 0;
  // SetupDiDestroyClassImageList.
  virtual bool DestroyClassImageList(TClassImageListData& Data) = 0;
};

}  // namespace kelto
