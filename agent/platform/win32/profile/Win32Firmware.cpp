#include "platform/win32/profile/Win32Firmware.h"

#include <windows.h>

#include <cstddef>

#include "platform/win32/Win32Handle.h"

namespace kelto::win32 {
namespace {

using GetSystemFirmwareTableFunction = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);

// Looked up by name: older systems lack the entry points, and the agent must still start there.
FARPROC Kernel32Entry(const char* name) {
  const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  return kernel32 ? GetProcAddress(kernel32, name) : nullptr;
}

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
  TUniqueRegKey owner;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\services\\mssmbios\\Data", 0, KEY_READ,
                    owner.put()) != ERROR_SUCCESS)
    return false;
  const HKEY key = owner.get();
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
