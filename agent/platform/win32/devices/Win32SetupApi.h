#pragma once

#include <windows.h>

#include <setupapi.h>

namespace kelto::win32 {

// The device installer functions the agent calls, bound from setupapi.dll at run time.
struct TSetupApi {
  decltype(&SetupDiGetClassDevsExA) GetClassDevsExA = nullptr;
  decltype(&SetupDiDestroyDeviceInfoList) DestroyDeviceInfoList = nullptr;
  decltype(&SetupDiEnumDeviceInfo) EnumDeviceInfo = nullptr;
  decltype(&SetupDiGetDeviceRegistryPropertyA) GetDeviceRegistryPropertyA = nullptr;
  decltype(&SetupDiClassNameFromGuidA) ClassNameFromGuidA = nullptr;
  decltype(&SetupDiGetClassImageList) GetClassImageList = nullptr;
  decltype(&SetupDiGetClassImageIndex) GetClassImageIndex = nullptr;
  decltype(&SetupDiDestroyClassImageList) DestroyClassImageList = nullptr;
};

// Loads setupapi.dll (kept for the process's life) and binds every function; false leaves the system's last error.
bool LoadSetupApi();
// The bound functions, or null before LoadSetupApi succeeded.
const TSetupApi* SetupApi();

}  // namespace kelto::win32
