/*
 * Matches the devices present on this machine, and the driver lines of an INF file, against
 * hardware or compatible IDs through SetupAPI. FindPresentDevices enumerates present devices of
 * all classes, gathers each one's hardware and compatible ID lists, and keeps a device when any of
 * its IDs equals the requested one. InfHasDriverFor walks the INF's Manufacturer lines and
 * searches each named models section, undecorated or with a decoration fitting NT on this build's
 * architecture, for any given ID. Every ID comparison ignores case.
 */
#include "DriverMatch.h"

#include <cfgmgr32.h>

#include "platform/win32/Win32Handle.h"

namespace {

using kelto::TUniqueDevInfo;

// The first call only learns the byte size, and a size of 0 means the property is absent. Two
// extra zero bytes keep the list double-terminated even if the stored value lacks its terminators.
// The loop steps past each string and its null until it meets an empty string.
std::vector<std::string> MultiStringProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD size = 0;
  SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<char> buffer(size + 2, '\0');
  if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr, reinterpret_cast<BYTE*>(buffer.data()), size,
                                         nullptr))
    return {};
  std::vector<std::string> values;
  for (const char* p = buffer.data(); *p; p += values.back().size() + 1) values.emplace_back(p);
  return values;
}

std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
  // Sized for the longest device ID plus its terminator. If the call fails, the zeroed buffer
  // yields an empty string.
  char id[MAX_DEVICE_ID_LEN + 1] = {};
  SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr);
  return id;
}

std::string StringField(INFCONTEXT& line, DWORD index) {
  char text[1024] = {};
  // A field that does not exist or does not fit in 1024 bytes reads as empty.
  return SetupGetStringFieldA(&line, index, text, sizeof text, nullptr) ? text : std::string();
}

#if defined(_WIN64)
constexpr const char* kArchitecture = "ntamd64";
#else
constexpr const char* kArchitecture = "ntx86";
#endif

// A models section applies when it is undecorated, or decorated for NT on this architecture
// ("NTamd64", "NTamd64.10.0", "NT").
bool DecorationApplies(const std::string& decoration) {
  // Lowercased so that any capitalization matches. On a 64-bit build, "NTamd64" and "NTamd64.10.0"
  // apply but "NTx86" does not. "NT" and "NT.6.1" apply on either architecture.
  std::string lower;
  for (char c : decoration) lower.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
  const std::string arch = kArchitecture;
  if (lower == "nt" || lower.rfind("nt.", 0) == 0) return true;
  return lower == arch || lower.rfind(arch + ".", 0) == 0;
}

bool SectionNamesId(HINF inf, const std::string& section, const std::vector<std::string>& ids) {
  INFCONTEXT line;
  if (!SetupFindFirstLineA(inf, section.c_str(), nullptr, &line)) return false;
  do {
    const DWORD fields = SetupGetFieldCount(&line);
    // Field 1 of a models line is the install section, so the device IDs start at field 2.
    for (DWORD field = 2; field <= fields; ++field) {
      const std::string modelId = StringField(line, field);
      for (const std::string& id : ids)
        if (SameId(modelId, id)) return true;
    }
  } while (SetupFindNextLine(&line, &line));
  return false;
}

}  // namespace

bool SameId(const std::string& a, const std::string& b) {
  return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

std::vector<TPresentDevice> FindPresentDevices(const std::string& id) {
  std::vector<TPresentDevice> found;
  const TUniqueDevInfo set(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT));
  if (!set) return found;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set.get(), index, &device); ++index) {
    std::vector<std::string> hardwareIds = MultiStringProperty(set.get(), device, SPDRP_HARDWAREID);
    // The hardware IDs are copied before the compatible IDs are appended, so the record keeps the
    // hardware list alone as well as the combined list.
    std::vector<std::string> ids = hardwareIds;
    for (std::string& compatible : MultiStringProperty(set.get(), device, SPDRP_COMPATIBLEIDS))
      ids.push_back(std::move(compatible));
    for (const std::string& candidate : ids)
      if (SameId(candidate, id)) {
        found.push_back({InstanceId(set.get(), device), std::move(hardwareIds), std::move(ids)});
        // Stops at the first match, so each device is added at most once.
        break;
      }
  }
  return found;
}

bool InfHasDriverFor(HINF inf, const std::vector<std::string>& ids) {
  INFCONTEXT manufacturer;
  if (!SetupFindFirstLineA(inf, "Manufacturer", nullptr, &manufacturer)) return false;
  do {
    const std::string models = StringField(manufacturer, 1);
    // In a do-while, continue jumps to the loop condition, so a Manufacturer line without a models
    // section name is skipped and the search moves on.
    if (models.empty()) continue;
    if (SectionNamesId(inf, models, ids)) return true;
    const DWORD fields = SetupGetFieldCount(&manufacturer);
    for (DWORD field = 2; field <= fields; ++field) {
      const std::string decoration = StringField(manufacturer, field);
      // A decorated section is named models + "." + decoration, for example "Models.NTamd64".
      if (DecorationApplies(decoration) && SectionNamesId(inf, models + "." + decoration, ids)) return true;
    }
  } while (SetupFindNextLine(&manufacturer, &manufacturer));
  return false;
}
