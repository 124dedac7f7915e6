#pragma once

// The list-view group messages as readable lines, every field of their records included, so that a test can
// compare what a real list received with what the details view must send.

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "unit/devices/DetailsDevices.h"

namespace kelto::test {

inline std::string Utf8Of(const wchar_t* text, int length) {
  std::string out;
  for (int i = 0; i < length && text[i] != 0; ++i) {
    char bytes[8] = {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text + i, 1, bytes, sizeof bytes, nullptr, nullptr);
    out.append(bytes, static_cast<size_t>(n));
  }
  return out;
}

inline std::string DescribeGroupMessage(UINT Msg, WPARAM WParam, LPARAM LParam) {
  const auto n = [](auto v) { return std::to_string(v); };
  const std::string w = " w=" + n(static_cast<INT_PTR>(WParam));
  switch (Msg) {
    case LVM_ENABLEGROUPVIEW:
      return "ENABLEGROUPVIEW" + w + " l=" + n(LParam);
    case LVM_INSERTGROUP: {
      const auto& g = *reinterpret_cast<const LVGROUP*>(LParam);
      const bool emptyFooter = g.pszFooter != nullptr && g.pszFooter[0] == 0;
      return "INSERTGROUP" + w + " {size=" + n(g.cbSize) + " mask=" + n(g.mask) + " header='" +
             (g.pszHeader ? Utf8Of(g.pszHeader, g.cchHeader) : "") + "'/" + n(g.cchHeader) +
             " footer=" + (emptyFooter ? "''" : "?") + "/" + n(g.cchFooter) + " id=" + n(g.iGroupId) +
             " stateMask=" + n(g.stateMask) + " state=" + n(g.state) + " align=" + n(g.uAlign) + "}";
    }
    case LVM_SETITEMA: {
      const auto& i = *reinterpret_cast<const LVITEMA*>(LParam);
      return "SETITEMA" + w + " {mask=" + n(i.mask) + " item=" + n(i.iItem) + " sub=" + n(i.iSubItem) +
             " state=" + n(i.state) + "/" + n(i.stateMask) + " text=" + (i.pszText ? "set" : "null") + "/" +
             n(i.cchTextMax) + " image=" + n(i.iImage) + " param=" + n(i.lParam) + " indent=" + n(i.iIndent) +
             " group=" + n(i.iGroupId) + " columns=" + n(i.cColumns) + "/" + (i.puColumns ? "set" : "null") + "}";
    }
    default:
      return {};
  }
}

inline bool IsGroupMessage(UINT Msg) {
  return Msg == LVM_ENABLEGROUPVIEW || Msg == LVM_INSERTGROUP || Msg == LVM_SETITEMA;
}

inline std::string InsertGroupLine(const std::string& header, int id) {
  return "INSERTGROUP w=0 {size=" + std::to_string(LVGROUP_V5_SIZE) + " mask=27 header='" + header + "'/" +
         std::to_string(header.size()) + " footer=''/0 id=" + std::to_string(id) + " stateMask=0 state=0 align=1}";
}

inline std::string SetItemLine(int item, int group) {
  return "SETITEMA w=0 {mask=256 item=" + std::to_string(item) +
         " sub=0 state=0/0 text=null/0 image=0 param=0 indent=0 group=" + std::to_string(group) + " columns=0/null}";
}

// What the list receives when SmallAdapter is selected.
inline std::vector<std::string> SmallAdapterMessages() {
  std::vector<std::string> lines = {"ENABLEGROUPVIEW w=-1 l=0"};
  for (const TFilledGroup& group : SmallAdapterGroups()) {
    lines.push_back(InsertGroupLine(group.header, group.id));
    for (int item : group.rows) lines.push_back(SetItemLine(item, group.id));
  }
  return lines;
}

}  // namespace kelto::test
