/*
 * Holds the device tree as a model and mirrors each change to the attached view, if there is one.
 * Nodes live in a deque, so the pointers kept in roots_, Children and selected_ stay valid while
 * more nodes are added; Clear drops them all at once. Nested BeginUpdate/EndUpdate pairs are
 * counted, and only the outermost pair switches the view's redraw.
 */
#include "devices/DeviceTreeModel.h"

#include <algorithm>

namespace kelto {
namespace {

unsigned char FoldAsciiLetter(unsigned char c) {
  return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

void SortLevel(std::vector<TTreeNode*>& Level, const TDeviceTreeModel::TCompare& Compare) {
  std::stable_sort(Level.begin(), Level.end(),
                   [&](const TTreeNode* a, const TTreeNode* b) { return Compare(*a, *b) < 0; });
  // Each level is sorted on its own and then each node's children in turn, so nodes never move
  // across levels.
  for (TTreeNode* node : Level) SortLevel(node->Children, Compare);
}

}  // namespace

int CompareCaptions(std::string_view Left, std::string_view Right) {
  const size_t common = std::min(Left.size(), Right.size());
  for (size_t i = 0; i < common; ++i) {
    const int a = FoldAsciiLetter(static_cast<unsigned char>(Left[i]));
    const int b = FoldAsciiLetter(static_cast<unsigned char>(Right[i]));
    // Example: "abc" against "ABD" folds to 'C' and 'D' and gives 67 - 68 = -1; '_' (95) sorts
    // after any letter, which folds to 65..90.
    if (a != b) return a - b;
  }
  // When one text is a prefix of the other, the shorter comes first: "ab" before "abc" gives -1.
  return Left.size() < Right.size() ? -1 : Left.size() > Right.size() ? 1 : 0;
}

void TDeviceTreeModel::BeginUpdate() {
  if (updates_++ == 0 && view_) view_->SetRedraw(false);
}

void TDeviceTreeModel::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate leaves the count at zero.
  if (updates_ > 0 && --updates_ == 0 && view_) view_->SetRedraw(true);
}

void TDeviceTreeModel::SetImageList(void* ImageList) {
  imageList_ = ImageList;
  if (view_) view_->SetImageList(ImageList);
}

void TDeviceTreeModel::Clear() {
  selected_ = nullptr;
  roots_.clear();
  nodes_.clear();
  if (view_) view_->Cleared();
}

TTreeNode& TDeviceTreeModel::Add(TTreeNode* Parent, std::string Text, int ImageIndex, int StateIndex) {
  // emplace_back on a deque never moves existing nodes, which keeps Parent and Children pointers
  // valid.
  TTreeNode& node = nodes_.emplace_back();
  node.Text = std::move(Text);
  node.ImageIndex = ImageIndex;
  node.SelectedIndex = ImageIndex;
  node.StateIndex = StateIndex;
  node.Parent = Parent;
  (Parent ? Parent->Children : roots_).push_back(&node);
  if (view_) view_->Added(node);
  return node;
}

void TDeviceTreeModel::CustomSort(const TCompare& Compare) {
  SortLevel(roots_, Compare);
  if (view_) view_->Sorted();
}

void TDeviceTreeModel::Select(const TTreeNode* Node) {
  selected_ = Node;
  if (view_) view_->Select(Node);
}

const TTreeNode* TDeviceTreeModel::Selected() const {
  // With a view attached, the user's selection in the control wins over the last Select call.
  return view_ ? view_->Selected() : selected_;
}

}  // namespace kelto
