/*
 * Builds the device tree from the installer's device set and, in the same pass, the hardware
 * report in the shared request document. The calls must come in order: CreateDeviceHelper before
 * InitDeviceList, which stores the new set in the helper, and InitDeviceList before any fill.
 * ShowHiddenComboBoxClick replays release, init and fill when the hidden-device choice changes.
 * Installer failures become EOSError through RaiseInstallerError. Each device node is added with
 * its enumeration index in the current set, so the tree is rebuilt whenever the set is replaced.
 */
#include "devices/DeviceTree.h"

#include "ports/OSError.h"

namespace kelto {

TDeviceTree::TDeviceTree(TAgentState& State, TDeviceInventory& Inventory, TDeviceTreePorts Ports,
                         TDeviceTreeControls Controls)
    : state_(State), inventory_(Inventory), ports_(std::move(Ports)), controls_(std::move(Controls)) {}

void TDeviceTree::CreateDeviceHelper() {
  inventory_.FDeviceHelper = std::make_unique<TDeviceHelper>(ports_.Installer);
}

void TDeviceTree::LoadSetupApi() {
  if (!ports_.Installer.LoadSetupApi()) RaiseInstallerError();
}

void TDeviceTree::FreeDeviceHelper() {
  inventory_.FDeviceHelper.reset();
}

void TDeviceTree::RaiseInstallerError() {
  const std::uint32_t code = ports_.Installer.GetLastError();
  // The port's own message source wins when it is set; otherwise OSErrorMessage formats the code.
  throw EOSError(code, ports_.SystemErrorMessage ? ports_.SystemErrorMessage(code) : OSErrorMessage(code, {}));
}

void TDeviceTree::InitImageList() {
  // Reset first so that a failed request leaves no handle, and ReleaseImageList then has nothing
  // to free.
  inventory_.FClassImageList = TClassImageListData{};
  if (ports_.Installer.GetClassImageList(inventory_.FClassImageList))
    controls_.DevicesTreeView.SetImageList(inventory_.FClassImageList.ImageList);
}

void TDeviceTree::ReleaseImageList() {
  // A list the installer never gave has nothing to release; closing must not fail for it.
  if (!inventory_.FClassImageList.ImageList) return;
  if (!ports_.Installer.DestroyClassImageList(inventory_.FClassImageList)) RaiseInstallerError();
}

int TDeviceTree::GetDeviceImageIndex(const TGuid& ClassGuid) {
  // Stays -1 when the installer writes no index.
  int index = -1;
  ports_.Installer.GetClassImageIndex(inventory_.FClassImageList, ClassGuid, &index);
  return index;
}

void TDeviceTree::InitDeviceList() {
  // Without a ShowHidden callback, only present devices are listed.
  const bool showHidden = controls_.ShowHiddenChecked && controls_.ShowHiddenChecked();
  inventory_.FDeviceInfoSet =
      ports_.Installer.GetClassDevs(showHidden ? kDigcfAllClasses : kDigcfAllClasses | kDigcfPresent);
  if (inventory_.FDeviceInfoSet == InvalidDeviceInfoSet()) RaiseInstallerError();
  inventory_.FDeviceHelper->DeviceInfoSet = inventory_.FDeviceInfoSet;
}

void TDeviceTree::ReleaseDeviceList() {
  ports_.Installer.DestroyDeviceInfoList(inventory_.FDeviceInfoSet);
}

TTreeNode* TDeviceTree::FindRootNode(const std::string& ClassName) {
  // Only top-level nodes can match, and they come in the same order in a walk of every node.
  for (TTreeNode* node : controls_.DevicesTreeView.Roots())
    if (node->Text == ClassName) return node;
  return nullptr;
}

void TDeviceTree::AddDeviceInfo(XmlElement& Struct, const std::string& ClassName, const TDeviceTexts& Texts) {
  kelto::AddDeviceInfo(Struct, ClassName, Texts, *inventory_.FDeviceHelper, ports_.Registry);
}

void TDeviceTree::ResetRequestDocument() {
  // A request on its way holds its own reference; its document is left alone and a new one is made.
  std::shared_ptr<XmlDocument>& document = state_.FRequestDocument;
  // A fresh document is also made when none exists yet; otherwise the one document is emptied and
  // reused.
  if (!document || document.use_count() > 1) {
    document = std::make_shared<XmlDocument>(XmlDocument::NewCall());
    return;
  }
  document->Clear();
  document->SetDocumentElement("methodCall");
}

void TDeviceTree::FillDeviceList() {
  ResetRequestDocument();
  TDeviceTreeModel& tree = controls_.DevicesTreeView;
  // Drawing resumes and the details view follows the tree also when the fill fails half-way.
  const auto finish = [&] {
    tree.EndUpdate();
    if (controls_.DevicesTreeViewChange) controls_.DevicesTreeViewChange();
  };
  tree.BeginUpdate();
  try {
    FillTreeAndReport();
  } catch (...) {
    finish();
    // The original exception goes on to the caller after finish has run.
    throw;
  }
  finish();
}

void TDeviceTree::FillTreeAndReport() {
  TDeviceTreeModel& tree = controls_.DevicesTreeView;
  TDeviceHelper& helper = *inventory_.FDeviceHelper;
  XmlElement& data = BeginHardwareReport(*state_.FRequestDocument, state_, ports_.Profile);
  int classes = 0;
  int devices = 0;
  TDevInfoData record;
  // Enumeration ends at the first index the installer cannot fill.
  for (std::uint32_t index = 0; ports_.Installer.EnumDeviceInfo(inventory_.FDeviceInfoSet, index, record); ++index) {
    helper.DeviceInfoData = record;
    TDeviceTexts texts{helper.GetString(spdrp::DeviceDesc), helper.GetString(spdrp::HardwareId)};
    std::string caption = helper.GetString(spdrp::FriendlyName);
    if (caption.empty()) caption = texts.Description;
    // The class name comes from the ClassGuid property, while the device's icon below uses the
    // record's ClassGuid.
    const TGuid classGuid = helper.GetGuid(spdrp::ClassGuid);
    std::string className = helper.DeviceClassName(classGuid);
    // Every device whose class GUID has no name gathers under the one kOtherDevices node.
    if (className.empty()) className = kOtherDevices;

    TTreeNode* parent = FindRootNode(className);
    if (!parent) {
      // Class nodes are added with -1 in the place where device nodes get their enumeration index.
      parent = &tree.Add(nullptr, className, GetDeviceImageIndex(classGuid), -1);
      ++classes;
    }
    tree.Add(parent, std::move(caption), GetDeviceImageIndex(record.ClassGuid), static_cast<int>(index));
    ++devices;

    // Devices without hardware ids are shown but not reported.
    if (!texts.HardwareIds.empty())
      AddDeviceInfo(data.AppendElement("value").AppendElement("struct"), className, texts);
  }
  // Sorted once, after all nodes are in, with the same caption compare that the details list uses.
  tree.CustomSort(&DevicesTreeViewCompare);
  controls_.StatusBar.SetPanelText(0, "DeviceClasses Count: " + std::to_string(classes));
  controls_.StatusBar.SetPanelText(1, "Devices Count: " + std::to_string(devices));
}

void TDeviceTree::ShowHiddenComboBoxClick() {
  // The nodes go first, since their indexes refer to the set that is released next.
  controls_.DevicesTreeView.Clear();
  ReleaseDeviceList();
  InitDeviceList();
  FillDeviceList();
}

int TDeviceTree::DevicesTreeViewCompare(const TTreeNode& Node1, const TTreeNode& Node2) {
  return CompareCaptions(Node1.Text, Node2.Text);
}

}  // namespace kelto
