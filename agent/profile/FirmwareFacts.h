#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ports/Firmware.h"
#include "protocol/XmlDocument.h"

namespace kelto {

// The raw SMBIOS table (header included): the firmware interface where it exists, else the registry copy; empty when
// neither is there. Raises the registry layer's "Invalid data type for 'SMBiosData'" for a copy that is not binary or
// larger than 131072 bytes (ERegistryException).
std::string GetRawSmbiosTable(IFirmware& Firmware);
// Appends "sysInfo": the raw table as "SMBiosData" and the strings of every type 0-4 structure.
void AddSysInfo(XmlElement& Struct, IFirmware& Firmware);
// Appends the "sysInfo" member for a table already read.
void AddSysInfoOf(XmlElement& Struct, std::string_view Table);
// The position just after the double NUL closing the string set at Position; npos when the set is not closed
// inside Table.
std::size_t GetNextSection(std::string_view Table, std::size_t Position);
// String Number (1-based) of the set at Position; empty for 0, for a number past the last string and for a set that
// is not closed inside Table.
std::string GetSmbiosString(std::string_view Table, std::size_t Position, std::uint8_t Number);

}  // namespace kelto
