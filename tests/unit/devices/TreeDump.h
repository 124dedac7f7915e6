#pragma once

#include <string>

#include "devices/DeviceTreeModel.h"

namespace kelto::test {

// The tree as lines "caption [image] index", device nodes indented under their class node.
inline std::string DumpTree(const TDeviceTreeModel& Tree) {
  std::string text;
  const auto line = [&](const TTreeNode& node, const char* indent) {
    text += indent + node.Text + " [" + std::to_string(node.ImageIndex) + "] " + std::to_string(node.StateIndex) + "\n";
  };
  for (const TTreeNode* root : Tree.Roots()) {
    line(*root, "");
    for (const TTreeNode* child : root->Children) line(*child, "  ");
  }
  return text;
}

}  // namespace kelto::test
