#pragma once

// What the details list model tells its view about groups, as readable lines, so that a test can compare what
// a view heard with what the details view must show.

#include <string>
#include <vector>

#include "devices/DeviceDetailsListModel.h"

namespace kelto::test {

inline std::string GroupLine(const std::string& header, int id, TGroupAlign align = TGroupAlign::Left) {
  const char* const aligns[] = {"left", "right", "center"};
  return "group " + std::to_string(id) + " '" + header + "' " + aligns[static_cast<int>(align)];
}

inline std::string RowLine(int item, int group) {
  return "row " + std::to_string(item) + " in " + std::to_string(group);
}

// A view that only records the group calls the model passes on.
struct TRecordingListView : IDetailsListView {
  std::vector<std::string> Calls;
  void SetRedraw(bool) override {}
  void Cleared() override {}
  void Inserted(int, const TListRow&) override {}
  void SubItemsSet(int, const TListRow&) override {}
  void GroupViewEnabled() override { Calls.push_back("group view"); }
  void GroupInserted(const TListGroup& group) override {
    Calls.push_back(GroupLine(group.Header, group.GroupId, group.Align));
  }
  void RowGrouped(int index, int group) override { Calls.push_back(RowLine(index, group)); }
};

}  // namespace kelto::test
