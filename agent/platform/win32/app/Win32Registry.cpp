#include "platform/win32/app/Win32Registry.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "platform/win32/Win32Handle.h"

namespace kelto::win32 {

namespace {

class TRegKey : public IRegistryKey {
 public:
  explicit TRegKey(TUniqueRegKey key) : key_(std::move(key)) {}

  std::optional<TRegistryValue> ReadValue(const std::string& name) override {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key_.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      return std::nullopt;
    std::vector<BYTE> data(size + 2);  // room for a terminator the stored string may lack
    DWORD read = size;
    LONG status = RegQueryValueExA(key_.get(), name.c_str(), nullptr, &type, data.data(), &read);
    if (status != ERROR_SUCCESS) return std::nullopt;
    TRegistryValue value;
    switch (type) {
      case REG_SZ:
      case REG_EXPAND_SZ: {
        value.Type = type == REG_SZ ? TRegistryDataType::String : TRegistryDataType::ExpandString;
        const char* text = reinterpret_cast<const char*>(data.data());
        value.Text.assign(text, strnlen(text, read));
        break;
      }
      case REG_DWORD:
        value.Type = TRegistryDataType::Integer;
        if (read >= sizeof(DWORD)) CopyMemory(&value.Integer, data.data(), sizeof(DWORD));
        break;
      case REG_BINARY:
        value.Type = TRegistryDataType::Binary;
        value.Text.assign(reinterpret_cast<const char*>(data.data()), read);
        break;
      default:
        value.Type = TRegistryDataType::Unknown;
        break;
    }
    return value;
  }

  bool WriteString(const std::string& name, const std::string& value) override {
    return RegSetValueExA(key_.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
  }

  bool WriteInteger(const std::string& name, std::uint32_t value) override {
    const DWORD data = value;
    return RegSetValueExA(key_.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data) ==
           ERROR_SUCCESS;
  }

  bool DeleteValue(const std::string& name) override {
    return RegDeleteValueA(key_.get(), name.c_str()) == ERROR_SUCCESS;
  }

 private:
  TUniqueRegKey key_;
};

}  // namespace

std::unique_ptr<IRegistryKey> TWin32Registry::OpenKey(TRegistryRoot root, const std::string& path, bool canCreate,
                                                      TRegistryAccess access) {
  const HKEY rootKey = root == TRegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const REGSAM sam = (access == TRegistryAccess::Full ? KEY_ALL_ACCESS : KEY_READ) | KEY_WOW64_32KEY;
  TUniqueRegKey key;
  const LONG status = canCreate ? RegCreateKeyExA(rootKey, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam,
                                                  nullptr, key.put(), nullptr)
                                : RegOpenKeyExA(rootKey, path.c_str(), 0, sam, key.put());
  if (status != ERROR_SUCCESS) return nullptr;
  return std::make_unique<TRegKey>(std::move(key));
}

}  // namespace kelto::win32
