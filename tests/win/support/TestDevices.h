#pragma once

// Devices and driver keys in Wine's registry for the tests that install drivers.

#include <windows.h>

#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <string>

namespace kelto::test {

// A root-enumerated device of the System class with the given ids, registered through the device installer
// as Windows' own tools register one; returns its instance id.
inline std::string RegisterDevice(const std::string& name, const std::string& hardwareId,
                                  const std::string& compatibleId = "") {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_SYSTEM, nullptr);
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  std::string instance;
  if (SetupDiCreateDeviceInfoA(set, name.c_str(), &GUID_DEVCLASS_SYSTEM, nullptr, nullptr, DICD_GENERATE_ID, &device)) {
    const std::string ids = hardwareId + '\0' + '\0';
    SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(ids.data()),
                                      static_cast<DWORD>(ids.size()));
    if (!compatibleId.empty()) {
      const std::string compatible = compatibleId + '\0' + '\0';
      SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_COMPATIBLEIDS,
                                        reinterpret_cast<const BYTE*>(compatible.data()),
                                        static_cast<DWORD>(compatible.size()));
    }
    if (SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) {
      char id[MAX_DEVICE_ID_LEN + 1] = {};
      SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr);
      instance = id;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return instance;
}

// Removes a device registered by a test, with its driver key.
inline bool RemoveDevice(const std::string& instanceId) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  const bool removed =
      SetupDiOpenDeviceInfoA(set, instanceId.c_str(), nullptr, 0, &device) && SetupDiRemoveDevice(set, &device);
  SetupDiDestroyDeviceInfoList(set);
  return removed;
}

// A device for the life of a test, so that reruns in the same prefix do not pile devices up.
class TTestDevice {
 public:
  TTestDevice(const std::string& name, const std::string& hardwareId, const std::string& compatibleId = "")
      : instanceId_(RegisterDevice(name, hardwareId, compatibleId)) {}
  ~TTestDevice() {
    if (!instanceId_.empty()) RemoveDevice(instanceId_);
  }
  TTestDevice(const TTestDevice&) = delete;
  TTestDevice& operator=(const TTestDevice&) = delete;
  const std::string& Id() const { return instanceId_; }

 private:
  std::string instanceId_;
};

// A string value of the device's driver key; empty when there is no key or no value.
inline std::string DriverValue(const std::string& instanceId, const char* value) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  std::string result;
  if (SetupDiOpenDeviceInfoA(set, instanceId.c_str(), nullptr, 0, &device)) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (key != INVALID_HANDLE_VALUE) {
      char data[1024] = {};
      DWORD size = sizeof data - 1;
      if (RegQueryValueExA(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS)
        result = data;
      RegCloseKey(key);
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

inline std::string DeviceDescription(const std::string& instanceId) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  char text[256] = {};
  if (SetupDiOpenDeviceInfoA(set, instanceId.c_str(), nullptr, 0, &device))
    SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_DEVICEDESC, nullptr, reinterpret_cast<BYTE*>(text),
                                      sizeof text - 1, nullptr);
  SetupDiDestroyDeviceInfoList(set);
  return text;
}

inline std::string SystemInfFolder() {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  return std::string(windows) + "\\inf\\";
}

inline bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A path on the build machine, as Wine shows it on drive Z:.
inline std::string WindowsPath(std::string unixPath) {
  for (char& c : unixPath)
    if (c == '/') c = '\\';
  return "Z:" + unixPath;
}

}  // namespace kelto::test
