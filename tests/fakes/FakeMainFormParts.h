#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ports/DeviceInventory.h"
#include "ports/DriverUndo.h"
#include "ports/UpdateCommand.h"

namespace kelto::fakes {

// The subsystems TMainForm drives, logging each call by the operation's name into one shared list; a step given an
// On function runs it instead of being logged (to raise an error there, or to act as the real step would).
class FakeMainFormParts : public IDeviceInventory, public IDetailsView, public IUpdateCommand, public IDriverUndo {
 public:
  explicit FakeMainFormParts(std::vector<std::string>& calls) : calls_(calls) {}

  std::function<void()> OnLoadSetupApi, OnReleaseImageList, OnCheckDrivers;
  bool Undoable = false;

  void LoadSetupApi() override { Step("LoadSetupApi", OnLoadSetupApi); }
  void CreateDeviceHelper() override { Step("CreateDeviceHelper", {}); }
  void InitImageList() override { Step("InitImageList", {}); }
  void InitDeviceList() override { Step("InitDeviceList", {}); }
  void FillDeviceList() override { Step("FillDeviceList", {}); }
  void ReleaseImageList() override { Step("ReleaseImageList", OnReleaseImageList); }
  void FreeDeviceHelper() override { Step("FreeDeviceHelper", {}); }
  void ReleaseDeviceList() override { Step("ReleaseDeviceList", {}); }
  void ShowHiddenComboBoxClick() override { Step("ShowHiddenComboBoxClick", {}); }
  void DevicesTreeViewChange() override { Step("DevicesTreeViewChange", {}); }
  void CheckDriversButtonClick() override { Step("CheckDrivers", OnCheckDrivers); }
  bool UndoAvailable() override { return Undoable; }
  void UndoLastUpdate() override { Step("UndoLastUpdate", {}); }

 private:
  void Step(const char* name, const std::function<void()>& instead) {
    if (instead) return instead();
    calls_.push_back(name);
  }
  std::vector<std::string>& calls_;
};

}  // namespace kelto::fakes
