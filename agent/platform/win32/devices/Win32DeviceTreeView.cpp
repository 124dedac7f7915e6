#include "platform/win32/devices/Win32DeviceTreeView.h"

#include <commctrl.h>

#include <functional>

namespace kelto::win32 {

TWin32DeviceTreeView::TWin32DeviceTreeView(HWND Tree, TDeviceTreeModel& Model) : tree_(Tree), model_(Model) {
  model_.SetView(this);
}

TWin32DeviceTreeView::~TWin32DeviceTreeView() {
  model_.SetView(nullptr);
}

void TWin32DeviceTreeView::SetRedraw(bool Redraw) {
  SendMessageA(tree_, WM_SETREDRAW, Redraw ? TRUE : FALSE, 0);
  if (Redraw) InvalidateRect(tree_, nullptr, TRUE);
}

void TWin32DeviceTreeView::SetImageList(void* ImageList) {
  SendMessageA(tree_, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(ImageList));
}

void TWin32DeviceTreeView::DeleteAll() {
  items_.clear();
  nodes_.clear();
  SendMessageA(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
}

void TWin32DeviceTreeView::Cleared() {
  DeleteAll();
}

void TWin32DeviceTreeView::Insert(const TTreeNode& Node) {
  TVINSERTSTRUCTA insert{};
  insert.hParent = Node.Parent ? items_.at(Node.Parent) : TVI_ROOT;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
  insert.item.pszText = const_cast<char*>(Node.Text.c_str());
  // A node without an image gets I_IMAGENONE: -1 would be I_IMAGECALLBACK, a question to the parent window.
  insert.item.iImage = Node.ImageIndex < 0 ? I_IMAGENONE : Node.ImageIndex;
  insert.item.iSelectedImage = Node.SelectedIndex < 0 ? I_IMAGENONE : Node.SelectedIndex;
  insert.item.lParam = Node.StateIndex;
  const auto item =
      reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
  items_[&Node] = item;
  nodes_[item] = &Node;
}

void TWin32DeviceTreeView::Added(const TTreeNode& Node) {
  Insert(Node);
}

void TWin32DeviceTreeView::Sorted() {
  // The control's own sort callback sees only item parameters, which do not tell class nodes apart; the items are
  // put back in the model's order instead.
  selectedBeforeRebuild_ = Selected();
  rebuilding_ = true;
  DeleteAll();
  const std::function<void(const std::vector<TTreeNode*>&)> insertLevel = [&](const std::vector<TTreeNode*>& level) {
    for (const TTreeNode* node : level) {
      Insert(*node);
      insertLevel(node->Children);
    }
  };
  insertLevel(model_.Roots());
  rebuilding_ = false;
  if (selectedBeforeRebuild_) Select(selectedBeforeRebuild_);
}

void TWin32DeviceTreeView::Select(const TTreeNode* Node) {
  const auto item = Node ? items_.find(Node) : items_.end();
  SendMessageA(tree_, TVM_SELECTITEM, TVGN_CARET,
               reinterpret_cast<LPARAM>(item == items_.end() ? nullptr : item->second));
}

const TTreeNode* TWin32DeviceTreeView::Selected() const {
  if (rebuilding_) return selectedBeforeRebuild_;
  const auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_GETNEXTITEM, TVGN_CARET, 0));
  const auto node = nodes_.find(item);
  return node == nodes_.end() ? nullptr : node->second;
}

}  // namespace kelto::win32
