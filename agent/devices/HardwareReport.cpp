/*
 * Builds the kelto.checkDrivers report. BeginHardwareReport writes the call skeleton and the
 * machine facts and returns the hardware array's data element. For each device, AddDeviceInfo then
 * appends that device's "device" and "driver" members to the struct it is given. Driver details
 * come from the device's driver key under HKEY_LOCAL_MACHINE. A key that is missing or cannot be
 * opened gives nil for the whole driver. A value that cannot be read or converted goes in with
 * empty text, so one bad value does not lose the device.
 */
#include "devices/HardwareReport.h"

#include "contract/Calls.h"
#include "ports/Settings.h"
#include "profile/DriveFacts.h"
#include "profile/FirmwareFacts.h"
#include "profile/HostFacts.h"
#include "ports/KeltoException.h"
#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

// A driver member whose value cannot be read or converted goes as nil; the others are still sent.
template <typename Read>
void AddDriverMember(XmlElement& Struct, const char* MemberName, bool AsDate, Read&& read) {
  std::string text;
  try {
    text = read();
  } catch (const ERegistryException&) {
    // Only registry and conversion errors are caught; any other exception leaves this function and
    // fails the report.
    text.clear();
  } catch (const EConvertError&) {
    text.clear();
  }
  AddMember(Struct, MemberName, text, AsDate);
}

}  // namespace

XmlElement& BeginHardwareReport(XmlDocument& Document, const TAgentState& State,
                                const THardwareReportProfile& Profile) {
  XmlElement& top = contract::BeginCheckDriversCall(Document, {State.FSessionId, State.FSystemId});
  AddOSVersion(top, Profile.System);
  AddHostName(top, Profile.System);
  AddLocale(top, Profile.System);
  AddMemorySize(top, Profile.System);
  AddDrivesInfo(top, Profile.Drives);
  AddSysInfo(top, Profile.Firmware);
  // The data element is created here so that devices added later land inside "hardware", which
  // keeps its place before "osInfo".
  XmlElement& devices = AddTypedMember(top, "hardware", "array").AppendElement("data");
  // Beyond the members the service has always read: the true version, which "osVersion" cannot tell.
  AddOSInfo(top, Profile.System);
  return devices;
}

std::string DriverKeyPath(const std::string& DriverKey) {
  // A driver text such as X\0003 gives kDeviceClassKey followed by \X\0003.
  return std::string(kDeviceClassKey) + "\\" + DriverKey;
}

void AddDeviceInfo(XmlElement& Struct, const std::string& ClassName, const TDeviceTexts& Texts, TDeviceHelper& Helper,
                   IRegistry& Registry) {
  XmlElement& device = AddTypedMember(Struct, "device", "struct");
  AddMember(device, "description", Texts.Description, false);
  AddMember(device, "hardwareIds", Texts.HardwareIds, false);
  AddMember(device, "compatibleIds", Helper.GetString(spdrp::CompatibleIds), false);
  AddMember(device, "manufacturer", Helper.GetString(spdrp::Mfg), false);
  // A device without a class name gets no "class" member at all.
  if (!ClassName.empty()) AddMember(device, "class", ClassName, false);

  // The driver member is built by hand because its value is either nil or a struct.
  XmlElement& driverMember = Struct.AppendElement("member");
  driverMember.AppendElement("name").SetText("driver");
  XmlElement& driver = driverMember.AppendElement("value");
  const std::string driverKey = Helper.GetString(spdrp::Driver);
  // An empty driver text never reaches the registry and takes the nil branch below.
  auto opened = driverKey.empty() ? nullptr
                                  : Registry.OpenKey(TRegistryRoot::LocalMachine, DriverKeyPath(driverKey), false,
                                                     TRegistryAccess::Read);
  if (!opened) {
    driver.AppendElement("nil");
    return;
  }
  // The key takes ownership of the opened handle for the reads below.
  const TRegistryKey key(std::move(opened));
  XmlElement& values = driver.AppendElement("struct");
  AddDriverMember(values, "description", false, [&] { return key.ReadString("DriverDesc"); });
  AddDriverMember(values, "providerName", false, [&] { return key.ReadString("ProviderName"); });
  AddDriverMember(values, "date", true, [&] {
    const std::string date = key.ReadString("DriverDate");
    // An empty date is sent as it is; only a non-empty one goes through FormatXMLRPCDate, and a
    // conversion error there is caught by AddDriverMember.
    return date.empty() ? date : FormatXMLRPCDate(date);
  });
  AddDriverMember(values, "version", false, [&] { return key.ReadString("DriverVersion"); });
  AddDriverMember(values, "matchingDeviceId", false, [&] { return key.ReadString("MatchingDeviceId"); });
}

}  // namespace kelto
