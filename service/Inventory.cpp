#include "Inventory.h"

#include "InfFile.h"

namespace kelto::service {

namespace {

constexpr int kFaultBadParams = 3;

// "osInfo": majorVersion, minorVersion, buildNumber, productType, suiteMask (i4) and architecture (string).
std::optional<OsTarget> readOsInfo(const XmlRpcValue& report) {
  const XmlRpcValue* info = report.member("osInfo");
  if (!info || info->kind == XmlRpcValue::Kind::Nil) return std::nullopt;
  if (info->kind != XmlRpcValue::Kind::Struct) throw XmlRpcError{kFaultBadParams, "The osInfo member is not a struct"};
  const auto number = [info](std::string_view name, std::int64_t max) {
    const XmlRpcValue* member = info->member(name);
    const auto value = member ? member->asInteger() : std::nullopt;
    if (!value || *value < 0 || *value > max)
      throw XmlRpcError{kFaultBadParams, "The osInfo member has no valid " + std::string(name)};
    return *value;
  };
  OsTarget os;
  os.major = static_cast<int>(number("majorVersion", 0xFFFF));
  os.minor = static_cast<int>(number("minorVersion", 0xFFFF));
  os.build = static_cast<unsigned>(number("buildNumber", 0x7FFFFFFF));
  os.productType = static_cast<int>(number("productType", 0xFF));
  os.suiteMask = static_cast<unsigned>(number("suiteMask", 0xFFFF));
  const XmlRpcValue* architecture = info->member("architecture");
  if (!architecture || architecture->kind != XmlRpcValue::Kind::String || architecture->text.empty())
    throw XmlRpcError{kFaultBadParams, "The osInfo member has no architecture"};
  os.architecture = toLowerAscii(architecture->text);
  os.fromShortName = false;
  return os;
}

}  // namespace

OsTarget osTargetOf(const Inventory& inventory) {
  return inventory.osInfo ? *inventory.osInfo : osTargetFromShortName(inventory.osVersion);
}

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
  inventory.osInfo = readOsInfo(report);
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
