#include "devices/DeviceHelper.h"

#include <span>

#include "devices/Common.h"
#include "devices/GuidText.h"
#include "ports/SystemBeep.h"

namespace kelto {
namespace {

std::string JoinSetFlags(std::uint32_t Value, std::span<const TRelationship> Table) {
  std::string result;
  for (const TRelationship& row : Table)
    if (HasFlag(Value, row.Flag)) AddToResult(result, row.Name);
  return result;
}

std::string CutAtNul(std::string Text) {
  if (const size_t nul = Text.find('\0'); nul != std::string::npos) Text.resize(nul);
  return Text;
}

constexpr std::string_view kRemovalPolicyNames[] = {"", "CM_REMOVAL_POLICY_EXPECT_NO_REMOVAL",
                                                    "CM_REMOVAL_POLICY_EXPECT_ORDERLY_REMOVAL",
                                                    "CM_REMOVAL_POLICY_EXPECT_SURPRISE_REMOVAL"};

constexpr std::string_view kInstallStateNames[] = {"CM_INSTALL_STATE_INSTALLED", "CM_INSTALL_STATE_NEEDS_REINSTALL",
                                                   "CM_INSTALL_STATE_FAILED_INSTALL",
                                                   "CM_INSTALL_STATE_FINISH_INSTALL"};

// INTERFACE_TYPE from InterfaceTypeUndefined (-1) to MaximumInterfaceType (16).
constexpr std::string_view kInterfaceTypeNames[] = {"InterfaceTypeUndefined",
                                                    "Internal",
                                                    "Isa",
                                                    "Eisa",
                                                    "MicroChannel",
                                                    "TurboChannel",
                                                    "PCIBus",
                                                    "VMEBus",
                                                    "NuBus",
                                                    "PCMCIABus",
                                                    "CBus",
                                                    "MPIBus",
                                                    "MPSABus",
                                                    "ProcessorInternal",
                                                    "InternalPowerBus",
                                                    "PNPISABus",
                                                    "PNPBus",
                                                    "MaximumInterfaceType"};

std::string NameOf(std::uint32_t Value, std::span<const std::string_view> Names) {
  return Value < Names.size() ? std::string(Names[Value]) : UnknownName(Value);
}

}  // namespace

bool HasFlag(std::uint32_t Value, std::uint32_t Flag) {
  return (Value & Flag) == Flag;
}

void AddToResult(std::string& Text, std::string_view Name) {
  if (!Text.empty()) Text += ", ";
  Text += Name;
}

void ExtractMultiString(std::string_view Data, std::string& Text) {
  while (!Data.empty()) {
    const size_t nul = Data.find('\0');
    const std::string_view item = Data.substr(0, nul);
    if (item.empty()) return;
    AddToResult(Text, item);
    if (nul == std::string_view::npos) return;
    Data.remove_prefix(nul + 1);
  }
}

bool TDeviceHelper::GetBinary(std::uint32_t Prop, void* Buffer, std::uint32_t Size) {
  std::uint32_t type = kRegBinary;
  std::uint32_t required = 0;
  return installer_.GetDeviceRegistryProperty(DeviceInfoSet, DeviceInfoData, Prop, &type, Buffer, Size, &required);
}

std::uint32_t TDeviceHelper::GetDWORD(std::uint32_t Prop) {
  std::uint32_t value = 0;
  std::uint32_t type = kRegDword;
  std::uint32_t required = 0;
  installer_.GetDeviceRegistryProperty(DeviceInfoSet, DeviceInfoData, Prop, &type, &value, sizeof value, &required);
  return value;
}

TGuid TDeviceHelper::GetGuid(std::uint32_t Prop) {
  if (const std::string text = GetString(Prop); !text.empty()) return StringToGuid(text);
  TGuid guid;
  std::uint32_t type = kRegBinary;
  std::uint32_t required = 0;
  installer_.GetDeviceRegistryProperty(DeviceInfoSet, DeviceInfoData, Prop, &type, nullptr, 0, &required);
  if (installer_.GetLastError() != kErrorInsufficientBuffer) return guid;
  // Only a value of exactly 16 bytes is a GUID: a longer one fails the read, a shorter one is left out.
  TGuid raw;
  if (installer_.GetDeviceRegistryProperty(DeviceInfoSet, DeviceInfoData, Prop, &type, &raw, sizeof raw, &required) &&
      required == sizeof raw)
    guid = raw;
  return guid;
}

std::string TDeviceHelper::GetString(std::uint32_t Prop) {
  std::uint32_t type = kRegSz;
  std::uint32_t required = 0;
  installer_.GetDeviceRegistryProperty(DeviceInfoSet, DeviceInfoData, Prop, &type, nullptr, 0, &required);
  if ((type != kRegSz && type != kRegMultiSz) || installer_.GetLastError() != kErrorInsufficientBuffer) return {};
  std::string raw(required, '\0');
  installer_.GetDeviceRegistryProperty(DeviceInfoSet, DeviceInfoData, Prop, &type, raw.data(), required, &required);
  if (type == kRegSz) return CutAtNul(std::move(raw));
  std::string result;
  if (type == kRegMultiSz) ExtractMultiString(raw, result);
  return result;
}

std::string TDeviceHelper::GetPolicy(std::uint32_t Prop) {
  return NameOf(GetDWORD(Prop), kRemovalPolicyNames);
}

std::string TDeviceHelper::Capabilities() {
  return JoinSetFlags(GetDWORD(spdrp::Capabilities), DeviceCapabilityNames);
}

std::string TDeviceHelper::Characteristics() {
  if (GetDWORD(spdrp::Characteristics) != 0) DefaultBeep();
  return {};
}

std::string TDeviceHelper::ConfigFlags() {
  return JoinSetFlags(GetDWORD(spdrp::ConfigFlags), ConfigFlagNames);
}

std::string TDeviceHelper::DeviceClassName(const TGuid& ClassGuid) {
  std::uint32_t required = 0;
  installer_.ClassNameFromGuid(ClassGuid, nullptr, 0, &required);
  if (installer_.GetLastError() != kErrorInsufficientBuffer) return {};
  std::string name(required, '\0');
  installer_.ClassNameFromGuid(ClassGuid, name.data(), required, &required);
  return CutAtNul(std::move(name));
}

std::string TDeviceHelper::InstallState() {
  return NameOf(GetDWORD(spdrp::InstallState), kInstallStateNames);
}

std::string TDeviceHelper::LegacyBusType() {
  // The word is a signed INTERFACE_TYPE: shifting by one maps -1 to the table's first row and wraps -2 out of range.
  const std::uint32_t value = GetDWORD(spdrp::LegacyBusType);
  const std::uint32_t row = value + 1;
  return row < std::size(kInterfaceTypeNames) ? std::string(kInterfaceTypeNames[row]) : UnknownName(value);
}

std::string TDeviceHelper::PowerData() {
  TCmPowerData data{};
  if (!GetBinary(spdrp::DevicePowerData, &data, sizeof data)) return {};
  return JoinSetFlags(data.PD_Capabilities, PowerCapabilityNames);
}

}  // namespace kelto
