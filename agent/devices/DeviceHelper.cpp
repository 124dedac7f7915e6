/*
 * Reads the setup registry properties of one device through the installer port and turns them into
 * display text. Strings and string lists pass straight through, DWORD words go through bit-name or
 * index tables, and GUIDs come from text or raw bytes. Variable-size reads share one growing
 * buffer, so a view that ReadProperty returns holds only until the next read through the same
 * helper. A failed read gives empty text or zero rather than an error.
 */
#include "devices/DeviceHelper.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "devices/Common.h"
#include "devices/GuidText.h"
#include "ports/SystemBeep.h"

namespace kelto {
namespace {

// Names come in table order, not in the bit order of the value; a zero value gives empty text.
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

// The text of a REG_SZ (cut at its first NUL) or REG_MULTI_SZ (joined by ", ") value; empty for any other type.
std::string TextOf(std::string_view Raw, std::uint32_t Type) {
  std::string text;
  if (Type == kRegSz)
    text = Raw.substr(0, Raw.find('\0'));
  else if (Type == kRegMultiSz)
    ExtractMultiString(Raw, text);
  return text;
}

// Index 0 is empty, so a policy value of 0, which a failed read also gives, leaves no row in the
// details list.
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
  // Values past the end of the table go to UnknownName with the raw value.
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
    // An empty item ends the list: "a\0b\0\0" appends "a, b", and data without a final NUL still
    // gives its last item.
    if (item.empty()) return;
    AddToResult(Text, item);
    if (nul == std::string_view::npos) return;
    Data.remove_prefix(nul + 1);
  }
}

bool TDeviceHelper::GetBinary(std::uint32_t Prop, void* Buffer, std::uint32_t Size) {
  std::uint32_t type = kRegBinary;
  std::uint32_t required = 0;
  // required is taken but not looked at, so a value larger than Size fails and is not retried.
  return installer_.GetDeviceRegistryProperty(DeviceInfoSet, DeviceInfoData, Prop, &type, Buffer, Size, &required);
}

std::uint32_t TDeviceHelper::GetDWORD(std::uint32_t Prop) {
  // value starts at 0, which is what comes back when the read writes nothing.
  std::uint32_t value = 0;
  std::uint32_t type = kRegDword;
  std::uint32_t required = 0;
  installer_.GetDeviceRegistryProperty(DeviceInfoSet, DeviceInfoData, Prop, &type, &value, sizeof value, &required);
  return value;
}

TGuid TDeviceHelper::GetGuid(std::uint32_t Prop) {
  std::uint32_t type = kRegSz;
  const std::optional<std::string_view> raw = ReadProperty(Prop, type);
  if (!raw) return {};
  // Text of a REG_SZ or REG_MULTI_SZ value is parsed as a GUID; a value of any other type yields
  // empty text and falls through to the raw bytes.
  if (const std::string text = TextOf(*raw, type); !text.empty()) return StringToGuid(text);
  // Only a value of exactly 16 bytes is a GUID, whatever its type.
  TGuid guid;
  if (raw->size() == sizeof guid) std::memcpy(&guid, raw->data(), sizeof guid);
  return guid;
}

std::string TDeviceHelper::GetString(std::uint32_t Prop) {
  std::uint32_t type = kRegSz;
  const std::optional<std::string_view> raw = ReadProperty(Prop, type);
  return raw ? TextOf(*raw, type) : std::string();
}

std::optional<std::string_view> TDeviceHelper::ReadProperty(std::uint32_t Prop, std::uint32_t& Type) {
  // Sized on first use and reused; a buffer grown for one large value stays large for later reads.
  if (buffer_.empty()) buffer_.resize(kPropertyBufferSize);
  std::uint32_t required = 0;
  const auto read = [&] {
    return installer_.GetDeviceRegistryProperty(DeviceInfoSet, DeviceInfoData, Prop, &Type, buffer_.data(),
                                                static_cast<std::uint32_t>(buffer_.size()), &required);
  };
  // Capped by the buffer size, whatever required reports.
  if (read()) return std::string_view(buffer_.data(), std::min<size_t>(required, buffer_.size()));
  // Only an insufficient-buffer error with a larger needed size earns a second read; any other
  // failure counts as a missing value.
  if (installer_.GetLastError() != kErrorInsufficientBuffer || required <= buffer_.size()) return std::nullopt;
  buffer_.resize(required);
  if (!read()) return std::nullopt;
  return std::string_view(buffer_.data(), std::min<size_t>(required, buffer_.size()));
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
  // The first call has no buffer and only asks for the size; any error but insufficient buffer
  // means the GUID has no class name.
  installer_.ClassNameFromGuid(ClassGuid, nullptr, 0, &required);
  if (installer_.GetLastError() != kErrorInsufficientBuffer) return {};
  std::string name(required, '\0');
  installer_.ClassNameFromGuid(ClassGuid, name.data(), required, &required);
  // Cut at the first NUL so that no terminator or slack stays in the text.
  return CutAtNul(std::move(name));
}

std::string TDeviceHelper::InstallState() {
  return NameOf(GetDWORD(spdrp::InstallState), kInstallStateNames);
}

std::string TDeviceHelper::LegacyBusType() {
  // The word is a signed INTERFACE_TYPE: shifting by one maps -1 to the table's first row and wraps -2 out of range.
  const std::uint32_t value = GetDWORD(spdrp::LegacyBusType);
  // Unsigned wrap: 0xFFFFFFFF (-1) gives row 0 "InterfaceTypeUndefined", 0 gives row 1 "Internal"
  // and 16 gives row 17, while 17 gives row 18, past the table, and goes to UnknownName(17).
  const std::uint32_t row = value + 1;
  return row < std::size(kInterfaceTypeNames) ? std::string(kInterfaceTypeNames[row]) : UnknownName(value);
}

std::string TDeviceHelper::PowerData() {
  // Zeroed first, and a failed read returns before any flags are looked at.
  TCmPowerData data{};
  if (!GetBinary(spdrp::DevicePowerData, &data, sizeof data)) return {};
  return JoinSetFlags(data.PD_Capabilities, PowerCapabilityNames);
}

}  // namespace kelto
