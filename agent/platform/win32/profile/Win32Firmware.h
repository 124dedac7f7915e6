#pragma once

#include "ports/Firmware.h"

namespace kelto::win32 {

// The SMBIOS table from kernel32's firmware interface, or the older copy under the mssmbios service key.
class TWin32Firmware : public IFirmware {
 public:
  bool HasFirmwareTableInterface() override;
  std::uint32_t GetSystemFirmwareTable(std::uint32_t Provider, std::uint32_t TableId, void* Buffer,
                                       std::uint32_t BufferSize) override;
  bool ReadSmbiosRegistryValue(std::optional<TRegistryBinaryValue>& Value) override;
};

}  // namespace kelto::win32
