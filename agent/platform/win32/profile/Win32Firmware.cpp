#include "platform/win32/profile/Win32Firmware.h"

#include <windows.h>

#include <cstddef>

namespace kelto::win32 {
namespace {

using GetSystemFirmwareTableFunction = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);

// Looked up by name: older systems lack the entry points, and the agent must still start there.
FARPROC Kernel32Entry(const char* name) {
  const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  return kernel32 ? GetProcAddress(kernel32, name) : nullptr;
}

class TRegistryKeyHandle {
 public:
  explicit TRegistryKeyHandle(HKEY key) : key_(key) {}
  ~TRegistryKeyHandle() { RegCloseKey(key_); }
  TRegistryKeyHandle(const TRegistryKeyHandle&) = delete;
  TRegistryKeyHandle& operator=(const TRegistryKeyHandle&) = delete;
  HKEY Get() const { return key_; }

 private:
  HKEY key_;
};

}  // namespace

bool TWin32Firmware::HasFirmwareTableInterface() {
  return Kernel32Entry("GetSystemFirmwareTable") != nullptr && Kernel32Entry("EnumSystemFirmwareTables") != nullptr;
}

std::uint32_t TWin32Firmware::GetSystemFirmwareTable(std::uint32_t Provider, std::uint32_t TableId, void* Buffer,
                                                     std::uint32_t BufferSize) {
  const FARPROC proc = Kernel32Entry("GetSystemFirmwareTable");
  if (proc == nullptr) return 0;
  const auto get = reinterpret_cast<GetSystemFirmwareTableFunction>(reinterpret_cast<void (*)()>(proc));
  return get(Provider, TableId, Buffer, BufferSize);
}

bool TWin32Firmware::ReadSmbiosRegistryValue(std::optional<TRegistryBinaryValue>& Value) {
  Value.reset();
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\services\\mssmbios\\Data", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  const TRegistryKeyHandle guard(key);
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, "SMBiosData", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return true;
  TRegistryBinaryValue value{type, std::string(size, '\0')};
  if (RegQueryValueExA(key, "SMBiosData", nullptr, &type, reinterpret_cast<BYTE*>(value.Data.data()), &size) !=
      ERROR_SUCCESS)
    return true;
  value.Type = type;
  value.Data.resize(size);
  Value = std::move(value);
  return true;
}

}  // namespace kelto::win32
