#pragma once

namespace kelto {

// The device tree and the hardware report as the main form drives them: built at start-up, released at close.
class IDeviceInventory {
 public:
  virtual ~IDeviceInventory() = default;
  // Binds setupapi.dll; raises EOSError with the system's last error when it cannot.
  virtual void LoadSetupApi() = 0;
  virtual void CreateDeviceHelper() = 0;
  // The class image list FClassImageList.
  virtual void InitImageList() = 0;
  // The device information set FDeviceInfoSet.
  virtual void InitDeviceList() = 0;
  // The device tree and the prepared kelto.checkDrivers call FRequestDocument.
  virtual void FillDeviceList() = 0;
  // Raises EOSError with the system's last error when the release fails.
  virtual void ReleaseImageList() = 0;
  virtual void FreeDeviceHelper() = 0;
  virtual void ReleaseDeviceList() = 0;
  // The hidden-devices switch changed: the tree is filled again.
  virtual void ShowHiddenComboBoxClick() = 0;
};

// The details view of the device selected in the tree.
class IDetailsView {
 public:
  virtual ~IDetailsView() = default;
  virtual void DevicesTreeViewChange() = 0;
};

}  // namespace kelto
