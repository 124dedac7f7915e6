#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "ports/DeviceInstaller.h"
#include "devices/GuidText.h"

namespace kelto::fakes {

// One registry value of a device: its type and its raw bytes.
struct FakeValue {
  std::uint32_t Type = kRegSz;
  std::string Bytes;

  static FakeValue Sz(const std::string& text) { return {kRegSz, text + '\0'}; }
  static FakeValue MultiSz(std::initializer_list<std::string> items) {
    std::string bytes;
    for (const std::string& item : items) bytes += item + '\0';
    return {kRegMultiSz, bytes + '\0'};
  }
  static FakeValue Dword(std::uint32_t value) {
    return {kRegDword, std::string(reinterpret_cast<const char*>(&value), sizeof value)};
  }
  static FakeValue Binary(const void* data, size_t size) {
    return {kRegBinary, std::string(static_cast<const char*>(data), size)};
  }
};

struct FakeDevice {
  TGuid ClassGuid;
  std::uint32_t DevInst = 0;
  std::map<std::uint32_t, FakeValue> Properties;
};

// An in-memory device installer with the calling pattern of setupapi.dll (measured under Wine too): probes fail with
// ERROR_INSUFFICIENT_BUFFER and report type and size, missing values fail with ERROR_INVALID_DATA and leave the
// type word alone, every call sets the last error, and a device record is found through its Reserved field.
class FakeDeviceInstaller : public IDeviceInstaller {
 public:
  std::vector<FakeDevice> Devices;
  std::map<std::string, std::string> ClassNames;  // by GuidToString of the class GUID
  bool LoadSucceeds = true;
  bool CreateSetSucceeds = true;
  bool WineMissingType = false;  // Wine writes REG_NONE into the type word of a missing value; Windows leaves it
  int SetsCreated = 0;
  int SetsDestroyed = 0;
  std::vector<std::uint32_t> CreateFlags;
  std::vector<std::uint32_t> PropertyReads;  // every property code asked, in order
  std::uint32_t LastError = kErrorSuccess;

  static constexpr std::uint32_t kErrorInvalidUserBuffer = 1784;
  static constexpr std::uint32_t kErrorInvalidHandle = 6;
  static constexpr std::uint32_t kErrorInvalidClass = 0xE0000209;

  bool LoadSetupApi() override {
    LastError = LoadSucceeds ? kErrorSuccess : kErrorProcNotFound;
    return LoadSucceeds;
  }
  std::uint32_t GetLastError() override { return LastError; }

  TDeviceInfoSet GetClassDevs(std::uint32_t Flags) override {
    CreateFlags.push_back(Flags);
    if (!CreateSetSucceeds) {
      Fail(kErrorInvalidHandle);
      return InvalidDeviceInfoSet();
    }
    ++SetsCreated;
    return Set();
  }
  bool DestroyDeviceInfoList(TDeviceInfoSet s) override {
    if (s != Set()) return Fail(kErrorInvalidHandle);
    ++SetsDestroyed;
    return Succeed();
  }
  bool EnumDeviceInfo(TDeviceInfoSet s, std::uint32_t MemberIndex, TDevInfoData& Data) override {
    if (s != Set()) return Fail(kErrorInvalidHandle);
    if (Data.cbSize != sizeof(TDevInfoData)) return Fail(kErrorInvalidUserBuffer);
    if (MemberIndex >= Devices.size()) return Fail(kErrorNoMoreItems);
    Data.ClassGuid = Devices[MemberIndex].ClassGuid;
    Data.DevInst = Devices[MemberIndex].DevInst;
    Data.Reserved = MemberIndex + 1;
    return Succeed();
  }
  bool GetDeviceRegistryProperty(TDeviceInfoSet s, TDevInfoData& Data, std::uint32_t Property,
                                 std::uint32_t* PropertyRegDataType, void* Buffer, std::uint32_t BufferSize,
                                 std::uint32_t* RequiredSize) override {
    PropertyReads.push_back(Property);
    if (s != Set() || Data.Reserved == 0 || Data.Reserved > Devices.size()) return Fail(kErrorInvalidHandle);
    if (Data.cbSize != sizeof(TDevInfoData)) return Fail(kErrorInvalidUserBuffer);
    const auto& properties = Devices[Data.Reserved - 1].Properties;
    const auto found = properties.find(Property);
    if (found == properties.end()) {
      if (WineMissingType && PropertyRegDataType) *PropertyRegDataType = 0;
      return Fail(kErrorInvalidData);
    }
    const FakeValue& value = found->second;
    if (PropertyRegDataType) *PropertyRegDataType = value.Type;
    if (RequiredSize) *RequiredSize = static_cast<std::uint32_t>(value.Bytes.size());
    if (Buffer == nullptr || BufferSize < value.Bytes.size()) return Fail(kErrorInsufficientBuffer);
    std::memcpy(Buffer, value.Bytes.data(), value.Bytes.size());
    return Succeed();
  }
  bool ClassNameFromGuid(const TGuid& ClassGuid, char* ClassName, std::uint32_t ClassNameSize,
                         std::uint32_t* RequiredSize) override {
    const auto found = ClassNames.find(GuidToString(ClassGuid));
    if (found == ClassNames.end()) return Fail(kErrorInvalidClass);
    const std::uint32_t size = static_cast<std::uint32_t>(found->second.size() + 1);
    if (RequiredSize) *RequiredSize = size;
    if (ClassName == nullptr || ClassNameSize < size) return Fail(kErrorInsufficientBuffer);
    std::memcpy(ClassName, found->second.c_str(), size);
    return Succeed();
  }
  bool GetClassImageList(TClassImageListData& Data) override {
    if (Data.cbSize != sizeof(TClassImageListData)) return Fail(kErrorInvalidUserBuffer);
    Data.ImageList = &imageList_;
    return Succeed();
  }
  bool GetClassImageIndex(const TClassImageListData& Data, const TGuid& ClassGuid, int* ImageIndex) override {
    if (Data.ImageList != &imageList_) return Fail(kErrorInvalidUserBuffer);
    const auto found = ClassImages.find(GuidToString(ClassGuid));
    if (found == ClassImages.end()) return Fail(kErrorInvalidClass);
    *ImageIndex = found->second;
    return Succeed();
  }
  bool DestroyClassImageList(TClassImageListData& Data) override {
    if (Data.ImageList != &imageList_) return Fail(kErrorInvalidUserBuffer);
    return Succeed();
  }
  std::map<std::string, int> ClassImages;  // by GuidToString of the class GUID

  // A record as SetupDiEnumDeviceInfo fills it for the device at Index.
  TDevInfoData RecordOf(std::uint32_t Index) {
    TDevInfoData data;
    EnumDeviceInfo(Set(), Index, data);
    return data;
  }
  TDeviceInfoSet Set() { return &set_; }

 private:
  bool Fail(std::uint32_t error) {
    LastError = error;
    return false;
  }
  bool Succeed() {
    LastError = kErrorSuccess;
    return true;
  }
  int set_ = 0;
  int imageList_ = 0;
};

}  // namespace kelto::fakes
