#pragma once

// The device tree, the report and the details view wired as the main window wires them, over any installer and
// registry: the fakes natively, the real adapters under Wine.

#include "fakes/MachineFixture.h"
#include "devices/DeviceDetails.h"
#include "devices/DeviceTree.h"

namespace kelto::test {

struct TDeviceTreeRig {
  TDeviceTreeRig(IDeviceInstaller& Installer, IRegistry& Registry, TShortDateSettings DateFormat = {})
      : list(&TDeviceDetails::AdvancedInfoListViewCompare),
        tree(state, inventory, TDeviceTreePorts{Installer, Registry, profile.Ports(), {}},
             TDeviceTreeControls{treeModel, statusBar, [this] { return showHidden; },
                                 [this] { details.DevicesTreeViewChange(); }}),
        details(inventory, Installer, Registry, TDeviceDetailsControls{treeModel, list, statusBar},
                std::move(DateFormat)) {
    state.FSystemId = kFixtureSystemId;
  }

  // The start-up sequence of the inventory.
  void Start() {
    tree.CreateDeviceHelper();
    tree.InitImageList();
    tree.InitDeviceList();
    tree.FillDeviceList();
  }

  std::string ReportText() const { return state.FRequestDocument->Save(); }

  TFixtureProfile profile;
  TAgentState state;
  TDeviceInventory inventory;
  TDeviceTreeModel treeModel;
  TStatusBarModel statusBar;
  TDetailsListModel list;
  bool showHidden = false;
  TDeviceTree tree;
  TDeviceDetails details;
};

}  // namespace kelto::test
