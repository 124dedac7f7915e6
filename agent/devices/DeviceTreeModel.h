#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

// Compares two captions with only the ASCII letters a to z folded to upper case; every other byte by its code.
int CompareCaptions(std::string_view Left, std::string_view Right);

// One node of the device tree: a class node at the top level (StateIndex -1) or a device node below it
// (StateIndex: the device's member index in the device information set).
struct TTreeNode {
  std::string Text;
  int ImageIndex = -1;
  int SelectedIndex = -1;
  int StateIndex = -1;
  TTreeNode* Parent = nullptr;
  std::vector<TTreeNode*> Children;

  int Count() const { return static_cast<int>(Children.size()); }
};

class TDeviceTreeModel;

// The real control that mirrors the model; it is told each change as it happens.
class IDeviceTreeView {
 public:
  virtual ~IDeviceTreeView() = default;
  virtual void SetRedraw(bool Redraw) = 0;
  virtual void SetImageList(void* ImageList) = 0;
  virtual void Cleared() = 0;
  virtual void Added(const TTreeNode& Node) = 0;  // appended as the last child of its parent (or the last root)
  virtual void Sorted() = 0;                      // every level now stands in the model's order
  virtual void Select(const TTreeNode* Node) = 0;
  // The node the user selected in the control, or null.
  virtual const TTreeNode* Selected() const = 0;
};

// What the device tree shows: class nodes with their device nodes, the image list and the selection.
class TDeviceTreeModel {
 public:
  using TCompare = std::function<int(const TTreeNode&, const TTreeNode&)>;

  void SetView(IDeviceTreeView* View) { view_ = View; }

  void BeginUpdate();
  void EndUpdate();
  void SetImageList(void* ImageList);
  void* ImageList() const { return imageList_; }

  // Removes every node.
  void Clear();
  // Appends a node at the end of Parent's children (the top level when Parent is null); the same image is used
  // when it is selected.
  TTreeNode& Add(TTreeNode* Parent, std::string Text, int ImageIndex, int StateIndex);
  // Sorts both levels with Compare; equal nodes keep their order.
  void CustomSort(const TCompare& Compare);

  const std::vector<TTreeNode*>& Roots() const { return roots_; }
  int Count() const { return static_cast<int>(nodes_.size()); }

  void Select(const TTreeNode* Node);
  const TTreeNode* Selected() const;

 private:
  std::deque<TTreeNode> nodes_;
  std::vector<TTreeNode*> roots_;
  const TTreeNode* selected_ = nullptr;
  void* imageList_ = nullptr;
  int updates_ = 0;
  IDeviceTreeView* view_ = nullptr;
};

}  // namespace kelto
