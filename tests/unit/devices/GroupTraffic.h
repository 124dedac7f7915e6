#pragma once

// The list-view group messages as readable lines, every field of their records included, so that a test can
// compare what a list received with what the details view must send.

#include <cstdint>
#include <string>
#include <vector>

#include "devices/DeviceDetailsListModel.h"
#include "devices/ListViewHelper.h"

namespace kelto::test {

inline std::string DescribeGroupMessage(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
  const auto n = [](auto v) { return std::to_string(v); };
  const std::string w = " w=" + n(static_cast<std::intptr_t>(WParam));
  switch (Msg) {
    case kLvmEnableGroupView:
      return "ENABLEGROUPVIEW" + w + " l=" + n(LParam);
    case kLvmInsertGroup: {
      const auto& g = *reinterpret_cast<const TLvGroup*>(LParam);
      const bool emptyFooter = g.pszFooter != nullptr && g.pszFooter[0] == 0;
      return "INSERTGROUP" + w + " {size=" + n(g.cbSize) + " mask=" + n(g.mask) + " header='" + GroupHeaderText(g) +
             "'/" + n(g.cchHeader) + " footer=" + (emptyFooter ? "''" : "?") + "/" + n(g.cchFooter) +
             " id=" + n(g.iGroupId) + " stateMask=" + n(g.stateMask) + " state=" + n(g.state) +
             " align=" + n(g.uAlign) + "}";
    }
    case kLvmSetItemA: {
      const auto& i = *reinterpret_cast<const TLvItem*>(LParam);
      return "SETITEMA" + w + " {mask=" + n(i.mask) + " item=" + n(i.iItem) + " sub=" + n(i.iSubItem) +
             " state=" + n(i.state) + "/" + n(i.stateMask) + " text=" + (i.pszText ? "set" : "null") + "/" +
             n(i.cchTextMax) + " image=" + n(i.iImage) + " param=" + n(i.lParam) + " indent=" + n(i.iIndent) +
             " group=" + n(i.iGroupId) + " columns=" + n(i.cColumns) + "/" + (i.puColumns ? "set" : "null") + "}";
    }
    default:
      return {};
  }
}

inline bool IsGroupMessage(std::uint32_t Msg) {
  return Msg == kLvmEnableGroupView || Msg == kLvmInsertGroup || Msg == kLvmSetItemA;
}

// A view that only records what the model passes on.
struct TRecordingListView : IDetailsListView {
  std::vector<std::string> Messages;
  std::intptr_t Perform(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) override {
    if (IsGroupMessage(Msg)) Messages.push_back(DescribeGroupMessage(Msg, WParam, LParam));
    return 0;
  }
  void SetRedraw(bool) override {}
  void Cleared() override {}
  void Inserted(int, const TListRow&) override {}
  void SubItemsSet(int, const TListRow&) override {}
};

inline std::string InsertGroupLine(const std::string& header, int id) {
  return "INSERTGROUP w=0 {size=" + std::to_string(sizeof(TLvGroup)) + " mask=27 header='" + header + "'/" +
         std::to_string(header.size()) + " footer=''/0 id=" + std::to_string(id) + " stateMask=0 state=0 align=1}";
}

inline std::string SetItemLine(int item, int group) {
  return "SETITEMA w=0 {mask=256 item=" + std::to_string(item) +
         " sub=0 state=0/0 text=null/0 image=0 param=0 indent=0 group=" + std::to_string(group) + " columns=0/null}";
}

}  // namespace kelto::test
