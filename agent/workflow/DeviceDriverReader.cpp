#include "workflow/DeviceDriverReader.h"

#include <algorithm>
#include <cctype>

#include "devices/DeviceHelper.h"
#include "devices/HardwareReport.h"

namespace kelto {
namespace {

bool SameId(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The reader joins a multi-string with ", "; no device id holds that sequence.
bool ListHasId(const std::string& joined, const std::string& id) {
  size_t start = 0;
  while (start <= joined.size()) {
    const size_t end = std::min(joined.find(", ", start), joined.size());
    if (SameId(std::string_view(joined).substr(start, end - start), id)) return true;
    start = end + 2;
  }
  return false;
}

std::string ReadText(const TRegistryKey& key, const char* name) {
  try {
    return key.ReadString(name);
  } catch (const ERegistryException&) {
    return {};  // a value of another type tells nothing about the driver
  }
}

}  // namespace

std::vector<TDeviceDriver> TDeviceDriverReader::PresentDevices(const std::string& HardwareId) {
  std::vector<TDeviceDriver> found;
  const TDeviceInfoSet set = installer_.GetClassDevs(kDigcfPresent | kDigcfAllClasses);
  if (set == InvalidDeviceInfoSet()) return found;
  TDeviceHelper helper(installer_);
  helper.DeviceInfoSet = set;
  for (std::uint32_t index = 0;; ++index) {
    helper.DeviceInfoData = TDevInfoData();
    if (!installer_.EnumDeviceInfo(set, index, helper.DeviceInfoData)) break;
    if (!ListHasId(helper.GetString(spdrp::HardwareId), HardwareId) &&
        !ListHasId(helper.GetString(spdrp::CompatibleIds), HardwareId))
      continue;
    std::string name = helper.GetString(spdrp::FriendlyName);
    if (name.empty()) name = helper.GetString(spdrp::DeviceDesc);
    const std::string driverKey = helper.GetString(spdrp::Driver);
    found.push_back({std::move(name), driverKey.empty() ? TDriverFacts() : DriverOf(driverKey)});
  }
  installer_.DestroyDeviceInfoList(set);
  return found;
}

TDriverFacts TDeviceDriverReader::DriverOf(const std::string& DriverKey) {
  auto opened = registry_.OpenKey(TRegistryRoot::LocalMachine, DriverKeyPath(DriverKey), false, TRegistryAccess::Read);
  if (!opened) return {};
  const TRegistryKey key(std::move(opened));
  return {ReadText(key, "InfPath"), ReadText(key, "DriverVersion"), ReadText(key, "DriverDate"),
          ReadText(key, "ProviderName")};
}

}  // namespace kelto
