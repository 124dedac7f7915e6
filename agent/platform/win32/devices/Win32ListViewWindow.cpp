#include "platform/win32/devices/Win32ListViewWindow.h"

#include <commctrl.h>

namespace kelto::win32 {

static_assert(kLvmSetItemA == LVM_SETITEMA && kLvmInsertGroup == LVM_INSERTGROUP &&
              kLvmEnableGroupView == LVM_ENABLEGROUPVIEW);
static_assert(kLvgfHeader == LVGF_HEADER && kLvgfFooter == LVGF_FOOTER && kLvgfAlign == LVGF_ALIGN &&
              kLvgfGroupId == LVGF_GROUPID && kLvifGroupId == LVIF_GROUPID);
static_assert(kLvgaHeaderLeft == LVGA_HEADER_LEFT && kLvgaHeaderCenter == LVGA_HEADER_CENTER &&
              kLvgaHeaderRight == LVGA_HEADER_RIGHT);
static_assert(offsetof(TLvGroup, iGroupId) == offsetof(LVGROUP, iGroupId) &&
              offsetof(TLvGroup, uAlign) == offsetof(LVGROUP, uAlign));
static_assert(offsetof(TLvItem, iGroupId) == offsetof(LVITEMA, iGroupId) &&
              offsetof(TLvItem, lParam) == offsetof(LVITEMA, lParam) &&
              offsetof(TLvItem, puColumns) == offsetof(LVITEMA, puColumns));

std::intptr_t TWin32ListViewWindow::Perform(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
  return SendMessageA(list_, Msg, WParam, LParam);
}

}  // namespace kelto::win32
