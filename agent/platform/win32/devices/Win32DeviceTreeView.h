#pragma once

#include <windows.h>

#include <commctrl.h>

#include <unordered_map>

#include "devices/DeviceTreeModel.h"

namespace kelto::win32 {

// Mirrors the device tree model into a real tree-view control. Each item carries its node's device index as its
// lParam (a node's state-image field holds only four bits, too few for a device index); a node without an image
// has I_IMAGENONE.
class TWin32DeviceTreeView : public IDeviceTreeView {
 public:
  TWin32DeviceTreeView(HWND Tree, TDeviceTreeModel& Model);
  ~TWin32DeviceTreeView() override;
  TWin32DeviceTreeView(const TWin32DeviceTreeView&) = delete;
  TWin32DeviceTreeView& operator=(const TWin32DeviceTreeView&) = delete;

  void SetRedraw(bool Redraw) override;
  void SetImageList(void* ImageList) override;
  void Cleared() override;
  void Added(const TTreeNode& Node) override;
  void Sorted() override;
  void Select(const TTreeNode* Node) override;
  const TTreeNode* Selected() const override;

 private:
  void Insert(const TTreeNode& Node);
  void DeleteAll();

  HWND tree_;
  TDeviceTreeModel& model_;
  std::unordered_map<const TTreeNode*, HTREEITEM> items_;
  std::unordered_map<HTREEITEM, const TTreeNode*> nodes_;
  // While the items are rebuilt in sorted order, the selection is the one taken before.
  bool rebuilding_ = false;
  const TTreeNode* selectedBeforeRebuild_ = nullptr;
};

}  // namespace kelto::win32
