#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ports/AgentState.h"
#include "ports/DeviceInventory.h"
#include "ports/Registry.h"
#include "devices/DeviceHelper.h"
#include "devices/DeviceTreeModel.h"
#include "devices/DeviceTreeStatusBar.h"
#include "devices/HardwareReport.h"

namespace kelto {

// The device installer resources the main window owns for the process life.
struct TDeviceInventory {
  TDeviceInfoSet FDeviceInfoSet = InvalidDeviceInfoSet();
  TClassImageListData FClassImageList;
  std::unique_ptr<TDeviceHelper> FDeviceHelper;
};

struct TDeviceTreePorts {
  IDeviceInstaller& Installer;
  IRegistry& Registry;
  THardwareReportProfile Profile;
  // The system's text for an error code; unbound, only the code is given.
  std::function<std::string(std::uint32_t)> SystemErrorMessage;
};

struct TDeviceTreeControls {
  TDeviceTreeModel& DevicesTreeView;
  TStatusBarModel& StatusBar;
  std::function<bool()> ShowHiddenChecked;      // the "Show Hidden Devices" check box; unbound: unchecked
  std::function<void()> DevicesTreeViewChange;  // refreshes the details view for the tree's selection
};

inline constexpr char kOtherDevices[] = "Other devices";

// The device tree grouped by setup class and the hardware report (FRequestDocument), built in one pass over the
// device information set.
class TDeviceTree : public IDeviceInventory {
 public:
  TDeviceTree(TAgentState& State, TDeviceInventory& Inventory, TDeviceTreePorts Ports, TDeviceTreeControls Controls);

  void LoadSetupApi() override;
  void CreateDeviceHelper() override;
  void FreeDeviceHelper() override;
  // Takes the installer's class image list for the tree; without one the tree shows no images.
  void InitImageList() override;
  // Raises the system's last error when the list cannot be released; does nothing when there was none.
  void ReleaseImageList() override;
  int GetDeviceImageIndex(const TGuid& ClassGuid);
  // Raises the system's last error when the set cannot be created.
  void InitDeviceList() override;
  void ReleaseDeviceList() override;
  // Builds the tree and FRequestDocument from the set; the tree must be empty. A document nobody else holds is
  // cleared and built again in its own memory.
  void FillDeviceList() override;
  TTreeNode* FindRootNode(const std::string& ClassName);
  void AddDeviceInfo(XmlElement& Struct, const std::string& ClassName, const TDeviceTexts& Texts);
  void ShowHiddenComboBoxClick() override;
  static int DevicesTreeViewCompare(const TTreeNode& Node1, const TTreeNode& Node2);

 private:
  // The installer's last error, as EOSError.
  [[noreturn]] void RaiseInstallerError();
  void FillTreeAndReport();
  void ResetRequestDocument();

  TAgentState& state_;
  TDeviceInventory& inventory_;
  TDeviceTreePorts ports_;
  TDeviceTreeControls controls_;
};

}  // namespace kelto
