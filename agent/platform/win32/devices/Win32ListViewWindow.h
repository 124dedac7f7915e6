#pragma once

#include <windows.h>

#include "devices/ListViewHelper.h"

namespace kelto::win32 {

// A list-view control's window: the group-view messages go to it with SendMessage, records unchanged.
class TWin32ListViewWindow : public IListViewWindow {
 public:
  explicit TWin32ListViewWindow(HWND List) : list_(List) {}
  std::intptr_t Perform(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) override;

 private:
  HWND list_;
};

}  // namespace kelto::win32
