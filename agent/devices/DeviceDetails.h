#pragma once

#include <cstdint>
#include <string>

#include "ports/DeviceInventory.h"
#include "ports/Registry.h"
#include "devices/DeviceDetailsDateFormat.h"
#include "devices/DeviceDetailsListModel.h"
#include "devices/DeviceTree.h"

namespace kelto {

inline constexpr std::uint8_t kDeviceInfoGroup = 0;
inline constexpr std::uint8_t kDriverInfoGroup = 1;
inline constexpr std::uint8_t kNoInformationGroup = 255;

struct TDeviceDetailsControls {
  TDeviceTreeModel& DevicesTreeView;
  TDetailsListModel& AdvancedInfoListView;
  TStatusBarModel& StatusBar;
};

// The details view: what the installer and the driver key know about the device selected in the tree, and how
// many devices the selected class holds. It only shows; nothing is cached.
class TDeviceDetails : public IDetailsView {
 public:
  TDeviceDetails(TDeviceInventory& Inventory, IDeviceInstaller& Installer, IRegistry& Registry,
                 TDeviceDetailsControls Controls, TShortDateSettings UserDateFormat);

  // Rebuilds the list for the tree's selection; an error of the property reader ends the fill and goes on.
  void DevicesTreeViewChange() override;
  void ShowDeviceAdvancedInfo(int Index);
  void AddRow(const std::string& Name, const std::string& Value, std::uint8_t Group);
  std::string FormatDriverDate(const std::string& Text) const;
  static int AdvancedInfoListViewCompare(const TListRow& Item1, const TListRow& Item2);

 private:
  TDeviceInventory& inventory_;
  IDeviceInstaller& installer_;
  IRegistry& registry_;
  TDeviceDetailsControls controls_;
  TShortDateSettings userDateFormat_;
};

}  // namespace kelto
