#include "platform/win32/devices/Win32SetupApi.h"

#include "platform/win32/Win32Handle.h"

namespace kelto::win32 {
namespace {

TSetupApi g_setupApi;
bool g_loaded = false;

template <typename Function>
bool Bind(HMODULE module, const char* name, Function& target) {
  const FARPROC proc = GetProcAddress(module, name);
  if (proc == nullptr) return false;
  // Through a plain function pointer: the cast every GetProcAddress user needs, without -Wcast-function-type.
  target = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
  return true;
}

}  // namespace

bool LoadSetupApi() {
  if (g_loaded) return true;
  TUniqueModule owner(LoadLibraryA("setupapi.dll"));
  if (!owner) return false;
  const HMODULE module = owner.get();
  TSetupApi api;
  if (!Bind(module, "SetupDiGetClassDevsExA", api.GetClassDevsExA) ||
      !Bind(module, "SetupDiDestroyDeviceInfoList", api.DestroyDeviceInfoList) ||
      !Bind(module, "SetupDiEnumDeviceInfo", api.EnumDeviceInfo) ||
      !Bind(module, "SetupDiGetDeviceRegistryPropertyA", api.GetDeviceRegistryPropertyA) ||
      !Bind(module, "SetupDiClassNameFromGuidA", api.ClassNameFromGuidA) ||
      !Bind(module, "SetupDiGetClassImageList", api.GetClassImageList) ||
      !Bind(module, "SetupDiGetClassImageIndex", api.GetClassImageIndex) ||
      !Bind(module, "SetupDiDestroyClassImageList", api.DestroyClassImageList))
    return false;
  g_setupApi = api;
  g_loaded = true;
  owner.release();  // stays loaded for the process's life: g_setupApi points into it
  return true;
}

const TSetupApi* SetupApi() {
  return g_loaded ? &g_setupApi : nullptr;
}

}  // namespace kelto::win32
