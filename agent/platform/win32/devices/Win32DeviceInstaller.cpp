#include "platform/win32/devices/Win32DeviceInstaller.h"

#include <bit>
#include <cstddef>

#include "devices/DeviceHelper.h"
#include "platform/win32/devices/Win32SetupApi.h"

namespace kelto::win32 {
namespace {

static_assert(sizeof(SP_DEVINFO_DATA) == (sizeof(void*) == 4 ? 28 : 32));
static_assert(sizeof(TDevInfoData) == sizeof(SP_DEVINFO_DATA));
static_assert(offsetof(TDevInfoData, ClassGuid) == offsetof(SP_DEVINFO_DATA, ClassGuid));
static_assert(offsetof(TDevInfoData, DevInst) == offsetof(SP_DEVINFO_DATA, DevInst));
static_assert(offsetof(TDevInfoData, Reserved) == offsetof(SP_DEVINFO_DATA, Reserved));
static_assert(sizeof(SP_CLASSIMAGELIST_DATA) == (sizeof(void*) == 4 ? 12 : 24));
static_assert(sizeof(TClassImageListData) == sizeof(SP_CLASSIMAGELIST_DATA));
static_assert(offsetof(TClassImageListData, ImageList) == offsetof(SP_CLASSIMAGELIST_DATA, ImageList));
static_assert(sizeof(TGuid) == sizeof(GUID));
static_assert(sizeof(CM_POWER_DATA) == 56 && sizeof(TCmPowerData) == sizeof(CM_POWER_DATA));
static_assert(offsetof(CM_POWER_DATA, PD_Capabilities) == offsetof(TCmPowerData, PD_Capabilities));

// The layouts match (asserted above); copies keep the types apart without aliasing tricks.
template <typename To, typename From>
To Copy(const From& from) {
  return std::bit_cast<To>(from);
}

const TSetupApi* Api() {
  const TSetupApi* api = SetupApi();
  if (api == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  return api;
}

}  // namespace

bool TWin32DeviceInstaller::LoadSetupApi() {
  return win32::LoadSetupApi();
}

std::uint32_t TWin32DeviceInstaller::GetLastError() {
  return ::GetLastError();
}

TDeviceInfoSet TWin32DeviceInstaller::GetClassDevs(std::uint32_t Flags) {
  const TSetupApi* api = Api();
  if (api == nullptr) return InvalidDeviceInfoSet();
  return api->GetClassDevsExA(nullptr, nullptr, nullptr, Flags, nullptr, nullptr, nullptr);
}

bool TWin32DeviceInstaller::DestroyDeviceInfoList(TDeviceInfoSet Set) {
  const TSetupApi* api = Api();
  return api != nullptr && api->DestroyDeviceInfoList(Set);
}

bool TWin32DeviceInstaller::EnumDeviceInfo(TDeviceInfoSet Set, std::uint32_t MemberIndex, TDevInfoData& Data) {
  const TSetupApi* api = Api();
  if (api == nullptr) return false;
  auto record = Copy<SP_DEVINFO_DATA>(Data);
  const bool ok = api->EnumDeviceInfo(Set, MemberIndex, &record);
  Data = Copy<TDevInfoData>(record);
  return ok;
}

bool TWin32DeviceInstaller::GetDeviceRegistryProperty(TDeviceInfoSet Set, TDevInfoData& Data, std::uint32_t Property,
                                                      std::uint32_t* PropertyRegDataType, void* Buffer,
                                                      std::uint32_t BufferSize, std::uint32_t* RequiredSize) {
  const TSetupApi* api = Api();
  if (api == nullptr) return false;
  auto record = Copy<SP_DEVINFO_DATA>(Data);
  DWORD type = PropertyRegDataType ? *PropertyRegDataType : 0;
  DWORD required = RequiredSize ? *RequiredSize : 0;
  const bool ok =
      api->GetDeviceRegistryPropertyA(Set, &record, Property, PropertyRegDataType ? &type : nullptr,
                                      static_cast<BYTE*>(Buffer), BufferSize, RequiredSize ? &required : nullptr);
  // Copying the outputs back must not disturb the last error the caller reads next.
  const DWORD error = ::GetLastError();
  if (PropertyRegDataType) *PropertyRegDataType = type;
  if (RequiredSize) *RequiredSize = required;
  Data = Copy<TDevInfoData>(record);
  SetLastError(error);
  return ok;
}

bool TWin32DeviceInstaller::ClassNameFromGuid(const TGuid& ClassGuid, char* ClassName, std::uint32_t ClassNameSize,
                                              std::uint32_t* RequiredSize) {
  const TSetupApi* api = Api();
  if (api == nullptr) return false;
  const auto guid = Copy<GUID>(ClassGuid);
  DWORD required = RequiredSize ? *RequiredSize : 0;
  bool ok = api->ClassNameFromGuidA(&guid, ClassName, ClassNameSize, RequiredSize ? &required : nullptr);
  DWORD error = ::GetLastError();
  // Wine answers a probe without a buffer with success and the size, leaving the last error alone; Windows fails it
  // with ERROR_INSUFFICIENT_BUFFER, the contract the readers rely on.
  if (ok && (ClassName == nullptr || ClassNameSize == 0)) {
    ok = false;
    error = ERROR_INSUFFICIENT_BUFFER;
  }
  if (RequiredSize) *RequiredSize = required;
  SetLastError(error);
  return ok;
}

bool TWin32DeviceInstaller::GetClassImageList(TClassImageListData& Data) {
  const TSetupApi* api = Api();
  if (api == nullptr) return false;
  auto record = Copy<SP_CLASSIMAGELIST_DATA>(Data);
  const bool ok = api->GetClassImageList(&record);
  Data = Copy<TClassImageListData>(record);
  return ok;
}

bool TWin32DeviceInstaller::GetClassImageIndex(const TClassImageListData& Data, const TGuid& ClassGuid,
                                               int* ImageIndex) {
  const TSetupApi* api = Api();
  if (api == nullptr) return false;
  auto record = Copy<SP_CLASSIMAGELIST_DATA>(Data);
  const auto guid = Copy<GUID>(ClassGuid);
  return api->GetClassImageIndex(&record, &guid, ImageIndex);
}

bool TWin32DeviceInstaller::DestroyClassImageList(TClassImageListData& Data) {
  const TSetupApi* api = Api();
  if (api == nullptr) return false;
  auto record = Copy<SP_CLASSIMAGELIST_DATA>(Data);
  const bool ok = api->DestroyClassImageList(&record);
  Data = Copy<TClassImageListData>(record);
  return ok;
}

}  // namespace kelto::win32
