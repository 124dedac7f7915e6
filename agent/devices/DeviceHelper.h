#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ports/DeviceInstaller.h"
#include "ports/UnknownName.h"

namespace kelto {

// CM_POWER_DATA as SPDRP_DEVICE_POWER_DATA holds it.
struct TCmPowerData {
  std::uint32_t PD_Size;
  std::uint32_t PD_MostRecentPowerState;
  std::uint32_t PD_Capabilities;
  std::uint32_t PD_D1Latency;
  std::uint32_t PD_D2Latency;
  std::uint32_t PD_D3Latency;
  std::uint32_t PD_PowerStateMapping[7];
  std::uint32_t PD_DeepestSystemWake;
};
static_assert(sizeof(TCmPowerData) == 56);

// True when every bit of Flag is set in Value.
bool HasFlag(std::uint32_t Value, std::uint32_t Flag);
// Text becomes Name when empty, else Text + ", " + Name.
void AddToResult(std::string& Text, std::string_view Name);
// Appends each string of a REG_MULTI_SZ value to Text, ", "-separated, up to the first empty string or the data's end.
void ExtractMultiString(std::string_view Data, std::string& Text);

// Reads the properties of one device through the device installer; keeps no state but the two public fields.
// Construct once with the installer port: TDeviceHelper helper(installer); then set DeviceInfoSet and DeviceInfoData
// (a record SetupDiEnumDeviceInfo filled) before each series of reads about one device.
class TDeviceHelper {
 public:
  explicit TDeviceHelper(IDeviceInstaller& Installer) : installer_(Installer) {}
  virtual ~TDeviceHelper() = default;

  TDevInfoData DeviceInfoData;                            // the current device's enumeration record
  TDeviceInfoSet DeviceInfoSet = InvalidDeviceInfoSet();  // the set it belongs to (never created or destroyed here)

  // Reads the raw value into Buffer; false when it is missing or larger than Size.
  virtual bool GetBinary(std::uint32_t Prop, void* Buffer, std::uint32_t Size);
  // The 32-bit value; 0 when the read fails.
  virtual std::uint32_t GetDWORD(std::uint32_t Prop);
  // The GUID stored as registry text or as 16 raw bytes; all-zero when missing. Raises EConvertError for other text.
  virtual TGuid GetGuid(std::uint32_t Prop);
  // The text of a REG_SZ (cut at its first NUL) or REG_MULTI_SZ (joined by ", ") value; empty otherwise.
  virtual std::string GetString(std::uint32_t Prop);
  // The name of a removal policy value; empty for 0.
  virtual std::string GetPolicy(std::uint32_t Prop);

  // Names of the set capability bits, joined by ", ".
  std::string Capabilities();
  // Always empty (the word has no decoding); a non-zero word sounds the default beep.
  std::string Characteristics();
  // Names of the set configuration flag bits.
  std::string ConfigFlags();
  // The setup class name the installer gives ClassGuid; empty when it has none.
  std::string DeviceClassName(const TGuid& ClassGuid);
  // Name of the install state; a missing value reads as installed.
  std::string InstallState();
  // Name of the legacy bus type; a missing value reads as "Internal".
  std::string LegacyBusType();
  // Names of the set power capability bits; empty when the power data is missing or not a CM_POWER_DATA.
  std::string PowerData();

 private:
  // Big enough for nearly every property, so that one call reads it; a larger value costs a second call.
  static constexpr size_t kPropertyBufferSize = 1024;

  // The raw value in one read into the reused buffer, a second only when it is larger; nullopt when missing.
  // Type is set to the value's registry type.
  std::optional<std::string_view> ReadProperty(std::uint32_t Prop, std::uint32_t& Type);

  IDeviceInstaller& installer_;
  std::string buffer_;
};

}  // namespace kelto
