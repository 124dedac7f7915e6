/*
 * Fills the details list for the tree's selection: a class node gets a placeholder row, and a
 * device node gets its installer properties plus, when its driver key opens, a second group read
 * from that key. Every value goes through AddRow, which drops empty ones, so a missing or zero
 * property leaves no row rather than a blank one. The status bar's third panel is set from the
 * class node in both cases.
 */
#include "devices/DeviceDetails.h"

#include "devices/GuidText.h"
#include "ports/KeltoException.h"

namespace kelto {
namespace {

// Zero becomes empty text, which AddRow then drops, so a UI number, bus number or address of 0
// shows no row.
std::string NonZeroDecimal(std::uint32_t Value) {
  return Value == 0 ? std::string() : std::to_string(Value);
}

// A GUID equal to a value-initialized TGuid becomes empty text and so leaves no row.
std::string NonZeroGuid(const TGuid& Guid) {
  return Guid == TGuid{} ? std::string() : GuidToString(Guid);
}

}  // namespace

TDeviceDetails::TDeviceDetails(TDeviceInventory& Inventory, IDeviceInstaller& Installer, IRegistry& Registry,
                               TDeviceDetailsControls Controls, TShortDateSettings UserDateFormat)
    : inventory_(Inventory),
      installer_(Installer),
      registry_(Registry),
      controls_(Controls),
      userDateFormat_(std::move(UserDateFormat)) {}

void TDeviceDetails::DevicesTreeViewChange() {
  TDetailsListModel& list = controls_.AdvancedInfoListView;
  list.BeginUpdate();
  // Ends the update on every way out, including the early returns and any exception from the
  // property reads, so the list is never left without redraw.
  struct TRedrawGuard {
    TDetailsListModel& list;
    ~TRedrawGuard() { list.EndUpdate(); }
  } guard{list};

  list.Clear();
  const TTreeNode* node = controls_.DevicesTreeView.Selected();
  if (!node) return;
  // Only device nodes carry a non-negative StateIndex, their enumeration index. The node then
  // moves up to its class node so that the status bar counts the class's devices.
  if (node->StateIndex >= 0) {
    ShowDeviceAdvancedInfo(node->StateIndex);
    node = node->Parent;
  } else {
    list.EnableGroupView();
    list.InsertGroup("No information available", kNoInformationGroup, TGroupAlign::Left);
    AddRow("", "Please select device to show details", kNoInformationGroup);
  }
  // Panel 2 holds the child count of the class node; with no selection the method returned earlier
  // and the panel keeps its old text.
  controls_.StatusBar.SetPanelText(
      2, "Devices Count in DeviceClass \"" + node->Text + "\": " + std::to_string(node->Count()));
}

void TDeviceDetails::ShowDeviceAdvancedInfo(int Index) {
  TDevInfoData record;
  // An index the set no longer enumerates leaves the list empty and the helper untouched.
  if (!installer_.EnumDeviceInfo(inventory_.FDeviceInfoSet, static_cast<std::uint32_t>(Index), record)) return;
  TDeviceHelper& helper = *inventory_.FDeviceHelper;
  // Repoints the inventory's shared helper at this device; every read below depends on it, and the
  // helper stays pointed here afterwards.
  helper.DeviceInfoData = record;

  TDetailsListModel& list = controls_.AdvancedInfoListView;
  list.EnableGroupView();
  list.InsertGroup("Device Info", kDeviceInfoGroup, TGroupAlign::Left);
  const auto add = [&](const char* name, const std::string& value) { AddRow(name, value, kDeviceInfoGroup); };
  add("Device Description", helper.GetString(spdrp::DeviceDesc));
  add("Hardware IDs", helper.GetString(spdrp::HardwareId));
  add("Compatible IDs", helper.GetString(spdrp::CompatibleIds));
  add("Driver", helper.GetString(spdrp::Driver));
  add("Class name", helper.GetString(spdrp::Class));
  add("Manufacturer", helper.GetString(spdrp::Mfg));
  add("Friendly Description", helper.GetString(spdrp::FriendlyName));
  add("Location Information", helper.GetString(spdrp::LocationInformation));
  add("Device CreateFile Name", helper.GetString(spdrp::PhysicalDeviceObjectName));
  add("Capabilities", helper.Capabilities());
  add("Service", helper.GetString(spdrp::Service));
  add("ConfigFlags", helper.ConfigFlags());
  add("UpperFilters", helper.GetString(spdrp::UpperFilters));
  add("LowerFilters", helper.GetString(spdrp::LowerFilters));
  add("LegacyBusType", helper.LegacyBusType());
  add("Enumerator", helper.GetString(spdrp::EnumeratorName));
  add("Characteristics", helper.Characteristics());
  add("UINumberDecription", helper.GetString(spdrp::UiNumberDescFormat));
  add("PowerData", helper.PowerData());
  add("RemovalPolicy", helper.GetPolicy(spdrp::RemovalPolicy));
  add("RemovalPolicyHWDefault", helper.GetPolicy(spdrp::RemovalPolicyHwDefault));
  add("RemovalPolicyOverride", helper.GetPolicy(spdrp::RemovalPolicyOverride));
  add("InstallState", helper.InstallState());
  add("Device GUID", NonZeroGuid(record.ClassGuid));
  add("Bus Type GUID", NonZeroGuid(helper.GetGuid(spdrp::BusTypeGuid)));
  add("UI Number", NonZeroDecimal(helper.GetDWORD(spdrp::UiNumber)));
  add("Bus Number", NonZeroDecimal(helper.GetDWORD(spdrp::BusNumber)));
  add("Device Address", NonZeroDecimal(helper.GetDWORD(spdrp::Address)));
  // Each row took its sorted place as it was added, so the list needs no further sort.

  const std::string driverKey = helper.GetString(spdrp::Driver);
  // Without a driver key name there is no registry key to read, and no Driver Info group is made.
  if (driverKey.empty()) return;
  auto opened = registry_.OpenKey(TRegistryRoot::LocalMachine, DriverKeyPath(driverKey), false, TRegistryAccess::Read);
  if (!opened) return;
  const TRegistryKey key(std::move(opened));
  // The group is made only after the key opens, so a device whose key is missing shows no empty
  // Driver Info header.
  list.InsertGroup("Driver Info", kDriverInfoGroup, TGroupAlign::Left);
  const auto addDriverRow = [&](const char* name, const char* value, bool isDate) {
    // A value of another type, or a date that is not one, leaves out only its own row.
    try {
      std::string text = key.ReadString(value);
      if (isDate) text = FormatDriverDate(text);
      AddRow(name, text, kDriverInfoGroup);
    } catch (const ERegistryException&) {
    } catch (const EConvertError&) {
    }
  };
  addDriverRow("Description", "DriverDesc", false);
  addDriverRow("ProviderName", "ProviderName", false);
  addDriverRow("DriverDate", "DriverDate", true);
  addDriverRow("DriverVersion", "DriverVersion", false);
  addDriverRow("MatchingDeviceId", "MatchingDeviceId", false);
}

void TDeviceDetails::AddRow(const std::string& Name, const std::string& Value, std::uint8_t Group) {
  if (!Value.empty()) controls_.AdvancedInfoListView.AddRow(Name, Value, Group);
}

std::string TDeviceDetails::FormatDriverDate(const std::string& Text) const {
  return kelto::FormatDriverDate(Text, userDateFormat_);
}

int TDeviceDetails::AdvancedInfoListViewCompare(const TListRow& Item1, const TListRow& Item2) {
  return CompareCaptions(Item1.Caption, Item2.Caption);
}

}  // namespace kelto
