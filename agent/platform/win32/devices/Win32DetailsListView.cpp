#include "platform/win32/devices/Win32DetailsListView.h"

#include <commctrl.h>

#include <stdexcept>

namespace kelto::win32 {

TWin32DetailsListView::TWin32DetailsListView(HWND List, TDetailsListModel& Model)
    : list_(List), model_(Model), window_(List) {
  // The model places each row; a sorting control would move rows away from the indexes the model gives.
  const LONG_PTR style = GetWindowLongPtrA(list_, GWL_STYLE);
  SetWindowLongPtrA(list_, GWL_STYLE, style & ~static_cast<LONG_PTR>(LVS_SORTASCENDING | LVS_SORTDESCENDING));
  model_.SetView(this);
}

TWin32DetailsListView::~TWin32DetailsListView() {
  model_.SetView(nullptr);
}

std::intptr_t TWin32DetailsListView::Perform(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
  return window_.Perform(Msg, WParam, LParam);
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

}  // namespace kelto::win32
