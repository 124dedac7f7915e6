#include "Inventory.h"

#include "InfFile.h"

namespace kelto::service {

namespace {

constexpr int kFaultBadParams = 3;

}  // namespace

std::vector<std::string> splitIdList(const std::string& joined) {
  std::vector<std::string> ids;
  std::size_t pos = 0;
  while (pos <= joined.size()) {
    auto comma = joined.find(',', pos);
    if (comma == std::string::npos) comma = joined.size();
    std::string id = trim(std::string_view(joined).substr(pos, comma - pos));
    if (!id.empty()) ids.push_back(std::move(id));
    pos = comma + 1;
  }
  return ids;
}

Inventory readInventory(const XmlRpcValue& report) {
  if (report.kind != XmlRpcValue::Kind::Struct)
    throw XmlRpcError{kFaultBadParams, "The hardware report is not a struct"};
  Inventory inventory;
  inventory.systemId = report.memberText("systemId");
  inventory.osVersion = report.memberText("osVersion");
  inventory.hostName = report.memberText("hostName");
  const XmlRpcValue* hardware = report.member("hardware");
  if (!hardware || hardware->kind != XmlRpcValue::Kind::Array)
    throw XmlRpcError{kFaultBadParams, "The hardware report has no hardware array"};
  for (const XmlRpcValue& entry : hardware->items) {
    const XmlRpcValue* device = entry.member("device");
    if (entry.kind != XmlRpcValue::Kind::Struct || !device || device->kind != XmlRpcValue::Kind::Struct)
      throw XmlRpcError{kFaultBadParams, "A hardware entry has no device struct"};
    ReportedDevice d;
    d.description = device->memberText("description");
    d.hardwareIds = splitIdList(device->memberText("hardwareIds"));
    d.compatibleIds = splitIdList(device->memberText("compatibleIds"));
    d.manufacturer = device->memberText("manufacturer");
    d.className = device->memberText("class");
    if (const XmlRpcValue* driver = entry.member("driver"); driver && driver->kind == XmlRpcValue::Kind::Struct) {
      InstalledDriver installed;
      installed.description = driver->memberText("description");
      installed.providerName = driver->memberText("providerName");
      installed.date = driver->memberText("date");
      installed.version = driver->memberText("version");
      installed.matchingDeviceId = driver->memberText("matchingDeviceId");
      d.driver = std::move(installed);
    }
    inventory.devices.push_back(std::move(d));
  }
  return inventory;
}

}  // namespace kelto::service
