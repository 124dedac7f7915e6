#pragma once

#include <string>

#include "ports/AgentState.h"
#include "ports/Registry.h"
#include "devices/DeviceHelper.h"
#include "ports/Firmware.h"
#include "ports/PhysicalDrives.h"
#include "ports/SystemInfo.h"
#include "protocol/XmlDocument.h"

namespace kelto {

// The machine facts the report carries before its device list.
struct THardwareReportProfile {
  ISystemInfo& System;
  IFirmware& Firmware;
  IPhysicalDrives& Drives;
};

// Writes the kelto.checkDrivers skeleton into a new call document, with the identifiers and the machine members in
// their order, then the "hardware" member and, after it, "osInfo"; returns the hardware array's data element, which
// takes one value per device.
XmlElement& BeginHardwareReport(XmlDocument& Document, const TAgentState& State, const THardwareReportProfile& Profile);

// The registry path of a driver key (HKEY_LOCAL_MACHINE), from the device's SPDRP_DRIVER text.
std::string DriverKeyPath(const std::string& DriverKey);

// The texts the tree reads of every device anyway, handed to the report so that no property is read twice.
struct TDeviceTexts {
  std::string Description;  // SPDRP_DEVICEDESC
  std::string HardwareIds;  // SPDRP_HARDWAREID
};

// Appends the "device" and "driver" members of the device Helper points at to Struct. Driver key problems never
// fail the report: they give nil for the whole driver or for the one member.
void AddDeviceInfo(XmlElement& Struct, const std::string& ClassName, const TDeviceTexts& Texts, TDeviceHelper& Helper,
                   IRegistry& Registry);

}  // namespace kelto
