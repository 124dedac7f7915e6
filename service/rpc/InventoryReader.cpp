/*
 * Turns the hardware report struct of a kelto.checkDrivers call into an Inventory, and reopens
 * such a call from the bytes the service kept for it. readStoredCheckDrivers tries the bytes first
 * as one zlib stream and then as plain XML text. It parses the call, checks its method and its
 * single struct parameter, and hands that struct to readInventory, so both paths apply the same
 * checks. A malformed part ends in an XmlRpcError rather than a partial inventory, while absent
 * optional parts such as osInfo or a device's driver are left empty.
 */
#include "rpc/InventoryReader.h"

#include "formats/AsciiText.h"
#include "formats/Inflate.h"
#include "rpc/Faults.h"

#include <algorithm>

namespace kelto::service {

namespace {

// Cap passed to inflateZlib on the size of the inflated call: 64 MiB.
constexpr std::size_t kMaxStoredCall = 64 * 1024 * 1024;
// Windows lists a handful of hardware ids and a few dozen compatible ids for a device; a list is refused beyond
// this before it is split, since each id costs a string.
constexpr std::size_t kMaxIdsPerList = 256;

std::vector<std::string> readIdList(const XmlRpcValue& device, std::string_view member, std::string_view what) {
  const XmlRpcValue* list = device.member(member);
  // An absent or nil list is an empty vector, not a fault.
  if (!list || list->kind == XmlRpcValue::Kind::Nil) return {};
  // Counts ids by their commas before splitting: "a,b,c" has two commas, so 3 ids; any text, even
  // an empty one, counts as at least 1.
  const auto ids = static_cast<std::size_t>(std::count(list->text.begin(), list->text.end(), ',')) + 1;
  if (ids > kMaxIdsPerList)
    throw XmlRpcError{kFaultTooLarge, "A device lists " + std::to_string(ids) + " " + std::string(what) + "; at most " +
                                          std::to_string(kMaxIdsPerList) + " are accepted"};
  return splitIdList(list->text);
}

// "osInfo": majorVersion, minorVersion, buildNumber, productType, suiteMask (i4) and architecture (string).
std::optional<OsTarget> readOsInfo(const XmlRpcValue& report) {
  const XmlRpcValue* info = report.member("osInfo");
  // An absent or nil osInfo leaves the inventory's osInfo empty; any other non-struct value is a
  // fault.
  if (!info || info->kind == XmlRpcValue::Kind::Nil) return std::nullopt;
  if (info->kind != XmlRpcValue::Kind::Struct) throw XmlRpcError{kFaultBadParams, "The osInfo member is not a struct"};
  // Each numeric member must be present, read as an integer and lie in 0..max; a missing member, a
  // non-integer or a value such as -1 all raise the same fault, so the casts below never receive
  // an out-of-range value.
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
  // The architecture must be a non-empty string and is stored lower-cased.
  if (!architecture || architecture->kind != XmlRpcValue::Kind::String || architecture->text.empty())
    throw XmlRpcError{kFaultBadParams, "The osInfo member has no architecture"};
  os.architecture = toLowerAscii(architecture->text);
  os.fromShortName = false;
  return os;
}

}  // namespace

Inventory readInventory(const XmlRpcValue& report) {
  if (report.kind != XmlRpcValue::Kind::Struct)
    throw XmlRpcError{kFaultBadParams, "The hardware report is not a struct"};
  Inventory inventory;
  // systemId, osVersion and hostName are taken as memberText gives them; their presence is not
  // checked here.
  inventory.systemId = report.memberText("systemId");
  inventory.osVersion = report.memberText("osVersion");
  inventory.osInfo = readOsInfo(report);
  inventory.hostName = report.memberText("hostName");
  const XmlRpcValue* hardware = report.member("hardware");
  if (!hardware || hardware->kind != XmlRpcValue::Kind::Array)
    throw XmlRpcError{kFaultBadParams, "The hardware report has no hardware array"};
  for (const XmlRpcValue& entry : hardware->items) {
    const XmlRpcValue* device = entry.member("device");
    // Each entry must be a struct that holds a device struct; one bad entry rejects the whole
    // report.
    if (entry.kind != XmlRpcValue::Kind::Struct || !device || device->kind != XmlRpcValue::Kind::Struct)
      throw XmlRpcError{kFaultBadParams, "A hardware entry has no device struct"};
    ReportedDevice d;
    d.description = device->memberText("description");
    // Both id lists go through the kMaxIdsPerList cap; the third argument only names the list in
    // the fault.
    d.hardwareIds = readIdList(*device, "hardwareIds", "hardware ids");
    d.compatibleIds = readIdList(*device, "compatibleIds", "compatible ids");
    d.manufacturer = device->memberText("manufacturer");
    d.className = device->memberText("class");
    // The driver struct is optional, and a driver member that is not a struct is ignored rather
    // than refused.
    if (const XmlRpcValue* driver = entry.member("driver"); driver && driver->kind == XmlRpcValue::Kind::Struct) {
      InstalledDriver installed;
      installed.description = driver->memberText("description");
      installed.providerName = driver->memberText("providerName");
      installed.date = driver->memberText("date");
      installed.version = driver->memberText("version");
      installed.matchingDeviceId = driver->memberText("matchingDeviceId");
      d.driver = std::move(installed);
    }
    // Devices keep the report's order, so later steps can name a device by its index in
    // inventory.devices.
    inventory.devices.push_back(std::move(d));
  }
  return inventory;
}

Inventory readStoredCheckDrivers(std::string_view bytes) {
  std::string document;
  // A zlib stream is tried first; only when inflating yields nothing are the raw bytes taken as
  // XML.
  if (auto inflated = inflateZlib(bytes, kMaxStoredCall)) {
    document = std::move(*inflated);
  } else {
    // Leading bytes from the listed set are skipped, and the first remaining byte must be '<';
    // empty input or input made only of those bytes fails here too.
    const auto start = bytes.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (start == std::string_view::npos || bytes[start] != '<')
      throw XmlRpcError{kFaultBadBody, "neither a zlib stream nor XML text"};
    document = std::string(bytes);
  }
  const XmlRpcCall call = parseXmlRpcCall(document);
  if (call.methodName != "kelto.checkDrivers")
    throw XmlRpcError{kFaultNotXmlRpc, "a " + call.methodName + " call, not kelto.checkDrivers"};
  // Exactly one struct parameter, the same shape RpcEndpoint::answer requires of a live call.
  if (call.params.size() != 1 || call.params[0].kind != XmlRpcValue::Kind::Struct)
    throw XmlRpcError{kFaultBadParams, "Expected one struct parameter"};
  return readInventory(call.params[0]);
}

}  // namespace kelto::service
