/*
 * Tables that pair single flag bits with the names shown for them. The device helper walks a table
 * in row order and joins the names of the bits set in a property word, so row order is the order
 * of the names in a result.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kelto {

// One row of a flag-name table: a single bit and its display name.
struct TRelationship {
  // One bit per row: the helper tests that all bits are set, so a row holding several bits would
  // match only when every one of them is set.
  std::uint32_t Flag;
  // Views of string literals, so the tables own no memory and can stay constexpr.
  std::string_view Name;
};

// Bits of SPDRP_CAPABILITIES, in ascending order (the order of the names in a result).
inline constexpr TRelationship DeviceCapabilityNames[] = {
    {0x0001, "CM_DEVCAP_LOCKSUPPORTED"},    {0x0002, "CM_DEVCAP_EJECTSUPPORTED"},
    {0x0004, "CM_DEVCAP_REMOVABLE"},        {0x0008, "CM_DEVCAP_DOCKDEVICE"},
    {0x0010, "CM_DEVCAP_UNIQUEID"},         {0x0020, "CM_DEVCAP_SILENTINSTALL"},
    {0x0040, "CM_DEVCAP_RAWDEVICEOK"},      {0x0080, "CM_DEVCAP_SURPRISEREMOVALOK"},
    {0x0100, "CM_DEVCAP_HARDWAREDISABLED"}, {0x0200, "CM_DEVCAP_NONDYNAMIC"},
};

// Bits of SPDRP_CONFIGFLAGS.
inline constexpr TRelationship ConfigFlagNames[] = {
    {0x0001, "CONFIGFLAG_DISABLED"},          {0x0002, "CONFIGFLAG_REMOVED"},
    {0x0004, "CONFIGFLAG_MANUAL_INSTALL"},    {0x0008, "CONFIGFLAG_IGNORE_BOOT_LC"},
    {0x0010, "CONFIGFLAG_NET_BOOT"},          {0x0020, "CONFIGFLAG_REINSTALL"},
    {0x0040, "CONFIGFLAG_FAILEDINSTALL"},     {0x0080, "CONFIGFLAG_CANTSTOPACHILD"},
    {0x0100, "CONFIGFLAG_OKREMOVEROM"},       {0x0200, "CONFIGFLAG_NOREMOVEEXIT"},
    {0x0400, "CONFIGFLAG_FINISH_INSTALL"},    {0x0800, "CONFIGFLAG_NEEDS_FORCED_CONFIG"},
    {0x1000, "CONFIGFLAG_NETBOOT_CARD"},      {0x2000, "CONFIGFLAG_PARTIAL_LOG_CONF"},
    {0x4000, "CONFIGFLAG_SUPPRESS_SURPRISE"}, {0x8000, "CONFIGFLAG_VERIFY_HARDWARE"},
};

// Bits of PD_Capabilities in SPDRP_DEVICE_POWER_DATA.
inline constexpr TRelationship PowerCapabilityNames[] = {
    {0x0001, "PDCAP_D0_SUPPORTED"},           {0x0002, "PDCAP_D1_SUPPORTED"},
    {0x0004, "PDCAP_D2_SUPPORTED"},           {0x0008, "PDCAP_D3_SUPPORTED"},
    {0x0010, "PDCAP_WAKE_FROM_D0_SUPPORTED"}, {0x0020, "PDCAP_WAKE_FROM_D1_SUPPORTED"},
    {0x0040, "PDCAP_WAKE_FROM_D2_SUPPORTED"}, {0x0080, "PDCAP_WAKE_FROM_D3_SUPPORTED"},
    {0x0100, "PDCAP_WARM_EJECT_SUPPORTED"},
};

// Pins the row count of each table, so adding or dropping a row fails to build until the count
// here changes with it.
static_assert(std::size(DeviceCapabilityNames) == 10 && std::size(ConfigFlagNames) == 16 &&
              std::size(PowerCapabilityNames) == 9);

}  // namespace kelto
