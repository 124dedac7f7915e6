#pragma once

namespace kelto {

// Registry keys and values of the agent's settings (all in the 32-bit registry view).
inline constexpr const char* kDriverKey = "Software\\Kelto\\KeltoDriver";                    // HKLM, read only
inline constexpr const char* kAgentKey = "Software\\Kelto\\KeltoAgent";                      // HKLM and HKCU
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";  // HKCU
inline constexpr const char* kDeviceClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class";  // HKLM

inline constexpr const char* kSystemIdValue = "SystemID";
inline constexpr const char* kAutorunValue = "Autorun";
inline constexpr const char* kConnectToTestSiteValue = "ConnectToTestSite";
inline constexpr const char* kTestSiteValue = "TestSite";
inline constexpr const char* kRunValue = "KeltoAgent";

inline constexpr const char* kAutorunSwitch = "/autorun";

}  // namespace kelto
