#include "profile/FirmwareFacts.h"

#include "ports/Registry.h"
#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

constexpr std::size_t kRegistryCopyLimit = 0x20000;
constexpr std::uint32_t kRegBinary = 3;

struct TSmbiosField {
  std::uint8_t Type;
  std::uint8_t Offset;
  const char* Member;
};

// In the order the members are sent; a structure's rows follow each other.
constexpr TSmbiosField kSmbiosFields[] = {
    {0, 0x04, "BIOSVendor"},       {0, 0x05, "BIOSVersion"},       {0, 0x08, "BIOSReleaseDate"},
    {1, 0x04, "Manufacturer"},     {1, 0x05, "ProductName"},       {1, 0x06, "Version"},
    {1, 0x07, "SerialNumber"},     {1, 0x19, "SKUNumber"},         {1, 0x1A, "Family"},
    {2, 0x04, "Manufacturer2"},    {2, 0x05, "ProductName2"},      {2, 0x06, "Version2"},
    {2, 0x07, "SerialNumber2"},    {2, 0x08, "AssetTag2"},         {2, 0x0A, "LocationInChassis"},
    {3, 0x04, "Manufacturer3"},    {3, 0x06, "Version3"},          {3, 0x07, "SerialNumber3"},
    {3, 0x08, "AssetTag3"},        {4, 0x04, "SocketDesignation"}, {4, 0x07, "ProcessorManufacturer"},
    {4, 0x10, "ProcessorVersion"}, {4, 0x20, "SerialNumber4"},     {4, 0x21, "AssetTagNumber"},
    {4, 0x22, "PartNumber"},
};

constexpr std::size_t kStructureHeaderSize = 4;  // type, length, handle

std::uint8_t ByteAt(std::string_view Table, std::size_t Position) {
  return static_cast<std::uint8_t>(Table[Position]);
}

std::string ReadRegistryCopy(IFirmware& Firmware) {
  std::optional<TRegistryBinaryValue> value;
  if (!Firmware.ReadSmbiosRegistryValue(value) || !value) return {};
  if (value->Type != kRegBinary || value->Data.size() > kRegistryCopyLimit)
    throw ERegistryException("Invalid data type for 'SMBiosData'");
  return std::move(value->Data);
}

}  // namespace

std::string GetRawSmbiosTable(IFirmware& Firmware) {
  if (!Firmware.HasFirmwareTableInterface()) return ReadRegistryCopy(Firmware);
  const std::uint32_t size = Firmware.GetSystemFirmwareTable(kFirmwareProviderRsmb, 0, nullptr, 0);
  std::string table(size, '\0');
  const std::uint32_t written = Firmware.GetSystemFirmwareTable(kFirmwareProviderRsmb, 0, table.data(), size);
  // A second call that fails (0, or a larger size because the table grew) leaves zeros, not a table: send nothing.
  table.resize(written <= size ? written : 0);
  return table;
}

void AddSysInfo(XmlElement& Struct, IFirmware& Firmware) {
  AddSysInfoOf(Struct, GetRawSmbiosTable(Firmware));
}

void AddSysInfoOf(XmlElement& Struct, std::string_view Table) {
  XmlElement& sysInfo = AddTypedMember(Struct, "sysInfo", "struct");
  AddParam(sysInfo, "SMBiosData", std::string(Table), true);
  // The walk stops at the first structure whose header, formatted area or string set would reach past the end of
  // the table, and at a length byte below the header size: without a trustworthy length there is no telling where
  // the next structure starts, so skipping would decode garbage. Everything before it has been sent.
  std::size_t cursor = sizeof(TRawSmbiosHeader);
  while (cursor < Table.size()) {
    if (Table.size() - cursor < kStructureHeaderSize) return;
    const std::uint8_t type = ByteAt(Table, cursor);
    const std::uint8_t length = ByteAt(Table, cursor + 1);
    if (length < kStructureHeaderSize || length > Table.size() - cursor) return;
    const std::size_t strings = cursor + length;
    const std::size_t next = GetNextSection(Table, strings);
    if (next == std::string_view::npos) return;
    for (const TSmbiosField& field : kSmbiosFields) {
      if (field.Type != type) continue;
      // A field past the formatted area belongs to a later SMBIOS version: sent empty.
      const std::uint8_t number = field.Offset < length ? ByteAt(Table, cursor + field.Offset) : 0;
      AddParam(sysInfo, field.Member, GetSmbiosString(Table, strings, number), false);
    }
    cursor = next;
  }
}

std::size_t GetNextSection(std::string_view Table, std::size_t Position) {
  for (std::size_t i = Position; i < Table.size() && Table.size() - i >= 2; ++i)
    if (Table[i] == '\0' && Table[i + 1] == '\0') return i + 2;
  return std::string_view::npos;
}

std::string GetSmbiosString(std::string_view Table, std::size_t Position, std::uint8_t Number) {
  if (Number == 0) return {};
  const std::size_t end = GetNextSection(Table, Position);
  if (end == std::string_view::npos) return {};
  const std::size_t lastNul = end - 1;
  std::size_t current = Position;
  for (unsigned count = 1; count < Number; ++count) {
    if (current == lastNul) return {};
    current = Table.find('\0', current) + 1;  // found: the set is closed before lastNul
  }
  return std::string(Table.substr(current, Table.find('\0', current) - current));
}

}  // namespace kelto
