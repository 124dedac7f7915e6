#pragma once

#include "ports/DeviceInstaller.h"

namespace kelto::win32 {

// The device installer port over the setupapi.dll functions bound by LoadSetupApi. Before they are bound every call
// fails with ERROR_PROC_NOT_FOUND.
class TWin32DeviceInstaller : public IDeviceInstaller {
 public:
  bool LoadSetupApi() override;
  std::uint32_t GetLastError() override;
  TDeviceInfoSet GetClassDevs(std::uint32_t Flags) override;
  bool DestroyDeviceInfoList(TDeviceInfoSet Set) override;
  bool EnumDeviceInfo(TDeviceInfoSet Set, std::uint32_t MemberIndex, TDevInfoData& Data) override;
  bool GetDeviceRegistryProperty(TDeviceInfoSet Set, TDevInfoData& Data, std::uint32_t Property,
                                 std::uint32_t* PropertyRegDataType, void* Buffer, std::uint32_t BufferSize,
                                 std::uint32_t* RequiredSize) override;
  bool ClassNameFromGuid(const TGuid& ClassGuid, char* ClassName, std::uint32_t ClassNameSize,
                         std::uint32_t* RequiredSize) override;
  bool GetClassImageList(TClassImageListData& Data) override;
  bool GetClassImageIndex(const TClassImageListData& Data, const TGuid& ClassGuid, int* ImageIndex) override;
  bool DestroyClassImageList(TClassImageListData& Data) override;
};

}  // namespace kelto::win32
