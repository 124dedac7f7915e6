#include "ports/Registry.h"

namespace kelto {

namespace {

[[noreturn]] void RaiseInvalidType(const std::string& name) {
  throw ERegistryException("Invalid data type for '" + name + "'");
}

[[noreturn]] void RaiseWriteFailed(const std::string& name) {
  throw ERegistryException("Failed to set data for '" + name + "'");
}

}  // namespace

bool TRegistryKey::ValueExists(const std::string& name) const {
  return key_->ReadValue(name).has_value();
}

std::string TRegistryKey::ReadString(const std::string& name) const {
  const auto value = key_->ReadValue(name);
  if (!value) return {};
  if (value->Type != TRegistryDataType::String && value->Type != TRegistryDataType::ExpandString)
    RaiseInvalidType(name);
  return value->Text;
}

bool TRegistryKey::ReadBool(const std::string& name) const {
  const auto value = key_->ReadValue(name);
  if (!value || value->Type != TRegistryDataType::Integer) RaiseInvalidType(name);
  return value->Integer != 0;
}

void TRegistryKey::WriteString(const std::string& name, const std::string& value) {
  if (!key_->WriteString(name, value)) RaiseWriteFailed(name);
}

void TRegistryKey::WriteBool(const std::string& name, bool value) {
  if (!key_->WriteInteger(name, value ? 1 : 0)) RaiseWriteFailed(name);
}

bool TRegistryKey::DeleteValue(const std::string& name) {
  return key_->DeleteValue(name);
}

std::optional<TRegistryKey> OpenRegistryKey(IRegistry& registry, TRegistryRoot root, const std::string& path,
                                            bool canCreate) {
  auto key = registry.OpenKey(root, path, canCreate);
  if (!key) return std::nullopt;
  return TRegistryKey(std::move(key));
}

}  // namespace kelto
