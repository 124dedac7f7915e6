#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kelto {

// The registry layer's own error ("Invalid data type for '%s'", "Failed to set data for '%s'").
class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TRegistryRoot { CurrentUser, LocalMachine };
enum class TRegistryAccess { Full, Read };
enum class TRegistryDataType { String, ExpandString, Integer, Binary, Unknown };

// A value as stored: Text holds REG_SZ/REG_EXPAND_SZ data without its terminating NUL, Integer a REG_DWORD.
struct TRegistryValue {
  TRegistryDataType Type = TRegistryDataType::Unknown;
  std::string Text;
  std::uint32_t Integer = 0;
};

// One open key; closed when destroyed. Write and delete report failure instead of raising.
class IRegistryKey {
 public:
  virtual ~IRegistryKey() = default;
  virtual std::optional<TRegistryValue> ReadValue(const std::string& name) = 0;
  virtual bool WriteString(const std::string& name, const std::string& value) = 0;
  virtual bool WriteInteger(const std::string& name, std::uint32_t value) = 0;
  virtual bool DeleteValue(const std::string& name) = 0;
};

// The registry port. Always the 32-bit registry view: the agent is a 32-bit program, and the 64-bit
// test build must see the same keys.
class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // Null when the key cannot be opened (or, with canCreate, created).
  virtual std::unique_ptr<IRegistryKey> OpenKey(TRegistryRoot root, const std::string& path, bool canCreate,
                                                TRegistryAccess access = TRegistryAccess::Full) = 0;
};

// Typed access to an open key, with the registry layer's errors for values of the wrong type.
class TRegistryKey {
 public:
  explicit TRegistryKey(std::unique_ptr<IRegistryKey> key) : key_(std::move(key)) {}

  bool ValueExists(const std::string& name) const;
  // REG_SZ or REG_EXPAND_SZ; the empty text when the value is absent.
  std::string ReadString(const std::string& name) const;
  // A REG_DWORD; any non-zero value is true.
  bool ReadBool(const std::string& name) const;
  void WriteString(const std::string& name, const std::string& value);
  void WriteBool(const std::string& name, bool value);
  bool DeleteValue(const std::string& name);

 private:
  std::unique_ptr<IRegistryKey> key_;
};

// Opens a key with full access; empty when it cannot be opened or created.
std::optional<TRegistryKey> OpenRegistryKey(IRegistry& registry, TRegistryRoot root, const std::string& path,
                                            bool canCreate);

}  // namespace kelto
