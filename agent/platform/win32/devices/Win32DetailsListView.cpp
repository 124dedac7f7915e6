#include "platform/win32/devices/Win32DetailsListView.h"

#include <commctrl.h>

#include <stdexcept>
#include <string>

namespace kelto::win32 {
namespace {

UINT HeaderAlign(TGroupAlign Align) {
  switch (Align) {
    case TGroupAlign::Right:
      return LVGA_HEADER_RIGHT;
    case TGroupAlign::Center:
      return LVGA_HEADER_CENTER;
    default:
      return LVGA_HEADER_LEFT;
  }
}

std::wstring AnsiToWide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

}  // namespace

TWin32DetailsListView::TWin32DetailsListView(HWND List, TDetailsListModel& Model) : list_(List), model_(Model) {
  // The model places each row; a sorting control would move rows away from the indexes the model gives.
  const LONG_PTR style = GetWindowLongPtrA(list_, GWL_STYLE);
  SetWindowLongPtrA(list_, GWL_STYLE, style & ~static_cast<LONG_PTR>(LVS_SORTASCENDING | LVS_SORTDESCENDING));
  model_.SetView(this);
}

TWin32DetailsListView::~TWin32DetailsListView() {
  model_.SetView(nullptr);
}

void TWin32DetailsListView::SetRedraw(bool Redraw) {
  SendMessageA(list_, WM_SETREDRAW, Redraw ? TRUE : FALSE, 0);
  if (Redraw) InvalidateRect(list_, nullptr, TRUE);
}

void TWin32DetailsListView::Cleared() {
  SendMessageA(list_, LVM_DELETEALLITEMS, 0, 0);
}

void TWin32DetailsListView::Inserted(int Index, const TListRow& Row) {
  LVITEMA item{};
  item.mask = LVIF_TEXT;
  item.iItem = Index;
  item.pszText = const_cast<char*>(Row.Caption.c_str());
  if (SendMessageA(list_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)) != Index)
    throw std::runtime_error("The details list did not take the row at its place");
}

void TWin32DetailsListView::SubItemsSet(int Index, const TListRow& Row) {
  const std::string value = Row.Value();
  LVITEMA item{};
  item.iSubItem = 1;
  item.pszText = const_cast<char*>(value.c_str());
  SendMessageA(list_, LVM_SETITEMTEXTA, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&item));
}

void TWin32DetailsListView::GroupViewEnabled() {
  // Any non-zero wParam switches group view on; -1 is what the list has always been sent.
  SendMessageA(list_, LVM_ENABLEGROUPVIEW, static_cast<WPARAM>(-1), 0);
}

void TWin32DetailsListView::GroupInserted(const TListGroup& Group) {
  std::wstring header = AnsiToWide(Group.Header);
  wchar_t footer[] = L"";
  LVGROUP group{};
  // The record as comctl32 v6 first shipped it, the size every version takes.
  group.cbSize = LVGROUP_V5_SIZE;
  group.mask = LVGF_HEADER | LVGF_FOOTER | LVGF_ALIGN | LVGF_GROUPID;
  group.pszHeader = header.data();
  group.cchHeader = static_cast<int>(Group.Header.size());
  group.pszFooter = footer;
  group.iGroupId = Group.GroupId;
  group.uAlign = HeaderAlign(Group.Align);
  SendMessageA(list_, LVM_INSERTGROUP, 0, reinterpret_cast<LPARAM>(&group));
}

void TWin32DetailsListView::RowGrouped(int Index, int GroupId) {
  LVITEMA item{};
  item.mask = LVIF_GROUPID;
  item.iItem = Index;
  item.iGroupId = GroupId;
  SendMessageA(list_, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

}  // namespace kelto::win32
