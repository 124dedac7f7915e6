#include "workflow/UpdateRecord.h"

#include "ports/Settings.h"

namespace kelto {
namespace {

constexpr size_t kFields = 11;

std::string Field(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = line.find(separator, start)) != std::string::npos; start = end + 1)
    parts.push_back(line.substr(start, end - start));
  parts.push_back(line.substr(start));
  return parts;
}

}  // namespace

std::vector<TUpdatedDevice> UpdatedDevices(const TInstallResults& Results) {
  std::vector<TUpdatedDevice> devices;
  for (const TInfResult& result : Results)
    if (IsInstalled(result.Outcome))
      devices.push_back({result.HardwareId, result.Device, result.InfPath, result.Before, result.After});
  return devices;
}

std::string FormatUpdateRecord(const std::vector<TUpdatedDevice>& Devices) {
  std::string text;
  for (const TUpdatedDevice& d : Devices) {
    for (const std::string* field :
         {&d.HardwareId, &d.Device, &d.InstalledInf, &d.Previous.InfPath, &d.Previous.DriverVersion,
          &d.Previous.DriverDate, &d.Previous.ProviderName, &d.Installed.InfPath, &d.Installed.DriverVersion,
          &d.Installed.DriverDate, &d.Installed.ProviderName})
      text += Field(*field) + (field == &d.Installed.ProviderName ? "\n" : "\t");
  }
  return text;
}

std::vector<TUpdatedDevice> ParseUpdateRecord(const std::string& Text) {
  std::vector<TUpdatedDevice> devices;
  for (const std::string& line : Split(Text, '\n')) {
    const std::vector<std::string> f = Split(line, '\t');
    if (f.size() != kFields || f[0].empty()) continue;
    devices.push_back({f[0], f[1], f[2], {f[3], f[4], f[5], f[6]}, {f[7], f[8], f[9], f[10]}});
  }
  return devices;
}

bool TUpdateRecord::Save(const std::vector<TUpdatedDevice>& Devices) {
  auto key = registry_.OpenKey(TRegistryRoot::LocalMachine, kAgentKey, true);
  return key && key->WriteString(kUpdateRecordValue, FormatUpdateRecord(Devices));
}

bool TUpdateRecord::Clear() {
  auto key = registry_.OpenKey(TRegistryRoot::LocalMachine, kAgentKey, false);
  return key && key->DeleteValue(kUpdateRecordValue);
}

std::vector<TUpdatedDevice> TUpdateRecord::Load() {
  auto key = registry_.OpenKey(TRegistryRoot::LocalMachine, kAgentKey, false, TRegistryAccess::Read);
  const std::optional<TRegistryValue> value = key ? key->ReadValue(kUpdateRecordValue) : std::nullopt;
  if (!value || value->Type != TRegistryDataType::String) return {};
  return ParseUpdateRecord(value->Text);
}

}  // namespace kelto
