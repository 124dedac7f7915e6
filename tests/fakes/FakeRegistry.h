#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "ports/Registry.h"

namespace kelto::fakes {

// An in-memory registry: keys by root and path, values by name. Keys can be made unopenable (an unelevated
// process and HKLM) and writes can be made to fail.
class FakeRegistry : public IRegistry {
 public:
  using KeyId = std::pair<TRegistryRoot, std::string>;
  using Values = std::map<std::string, TRegistryValue>;

  std::map<KeyId, Values> Keys;
  std::set<KeyId> Denied;
  std::set<KeyId> ReadOnly;  // open for reading only, as a user who is not elevated opens HKEY_LOCAL_MACHINE keys
  bool FailWrites = false;
  int Writes = 0;
  std::set<KeyId> ReadOnlyOpens;

  void SetString(TRegistryRoot root, const std::string& path, const std::string& name, const std::string& text) {
    Keys[{root, path}][name] = TRegistryValue{TRegistryDataType::String, text, 0};
  }
  void SetInteger(TRegistryRoot root, const std::string& path, const std::string& name, std::uint32_t value) {
    Keys[{root, path}][name] = TRegistryValue{TRegistryDataType::Integer, {}, value};
  }
  const TRegistryValue* Find(TRegistryRoot root, const std::string& path, const std::string& name) const {
    const auto key = Keys.find({root, path});
    if (key == Keys.end()) return nullptr;
    const auto value = key->second.find(name);
    return value == key->second.end() ? nullptr : &value->second;
  }
  bool HasKey(TRegistryRoot root, const std::string& path) const { return Keys.count({root, path}) != 0; }

  std::unique_ptr<IRegistryKey> OpenKey(TRegistryRoot root, const std::string& path, bool canCreate,
                                        TRegistryAccess access) override {
    const KeyId id{root, path};
    if (Denied.count(id) || (ReadOnly.count(id) && access != TRegistryAccess::Read)) return nullptr;
    if (!Keys.count(id)) {
      if (!canCreate) return nullptr;
      Keys[id];
    }
    if (access == TRegistryAccess::Read) ReadOnlyOpens.insert(id);
    return std::make_unique<Key>(*this, Keys[id], access == TRegistryAccess::Read);
  }

 private:
  class Key : public IRegistryKey {
   public:
    Key(FakeRegistry& owner, Values& values, bool readOnly) : owner_(owner), values_(values), readOnly_(readOnly) {}
    std::optional<TRegistryValue> ReadValue(const std::string& name) override {
      const auto value = values_.find(name);
      if (value == values_.end()) return std::nullopt;
      return value->second;
    }
    bool WriteString(const std::string& name, const std::string& value) override {
      return Write(name, TRegistryValue{TRegistryDataType::String, value, 0});
    }
    bool WriteInteger(const std::string& name, std::uint32_t value) override {
      return Write(name, TRegistryValue{TRegistryDataType::Integer, {}, value});
    }
    bool DeleteValue(const std::string& name) override {
      if (readOnly_ || owner_.FailWrites) return false;
      ++owner_.Writes;
      return values_.erase(name) != 0;
    }

   private:
    bool Write(const std::string& name, TRegistryValue value) {
      if (readOnly_ || owner_.FailWrites) return false;
      ++owner_.Writes;
      values_[name] = std::move(value);
      return true;
    }
    FakeRegistry& owner_;
    Values& values_;
    bool readOnly_;
  };
};

}  // namespace kelto::fakes
