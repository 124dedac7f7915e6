#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelto {

// The RawSMBIOSData header in front of the structures, in the firmware table and in the registry copy alike.
struct TRawSmbiosHeader {
  std::uint8_t Used20CallingMethod;
  std::uint8_t SMBIOSMajorVersion;
  std::uint8_t SMBIOSMinorVersion;
  std::uint8_t DmiRevision;
  std::uint32_t Length;
};
static_assert(sizeof(TRawSmbiosHeader) == 8);

inline constexpr std::uint32_t kFirmwareProviderRsmb = 0x52534D42;  // 'RSMB'

// A registry value as stored: its type word and its bytes.
struct TRegistryBinaryValue {
  std::uint32_t Type = 0;
  std::string Data;
};

// Where the system keeps its SMBIOS table.
class IFirmware {
 public:
  virtual ~IFirmware() = default;
  // True when kernel32 exports both GetSystemFirmwareTable and EnumSystemFirmwareTables.
  virtual bool HasFirmwareTableInterface() = 0;
  // GetSystemFirmwareTable: the size the table needs (no buffer, or one too small), or the bytes written; 0 on failure.
  virtual std::uint32_t GetSystemFirmwareTable(std::uint32_t Provider, std::uint32_t TableId, void* Buffer,
                                               std::uint32_t BufferSize) = 0;
  // The local-machine key "SYSTEM\CurrentControlSet\services\mssmbios\Data", opened without creating it: false when it
  // does not open; Value stays empty when it has no value "SMBiosData".
  virtual bool ReadSmbiosRegistryValue(std::optional<TRegistryBinaryValue>& Value) = 0;
};

}  // namespace kelto
