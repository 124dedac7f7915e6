#pragma once

#include <windows.h>

#include "devices/DeviceDetailsListModel.h"
#include "platform/win32/devices/Win32ListViewWindow.h"

namespace kelto::win32 {

// Mirrors the details list model into a real list-view control: rows at the model's indexes, the first value in
// the second column, and the group-view messages passed on as they are.
class TWin32DetailsListView : public IDetailsListView {
 public:
  TWin32DetailsListView(HWND List, TDetailsListModel& Model);
  ~TWin32DetailsListView() override;
  TWin32DetailsListView(const TWin32DetailsListView&) = delete;
  TWin32DetailsListView& operator=(const TWin32DetailsListView&) = delete;

  std::intptr_t Perform(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) override;
  void SetRedraw(bool Redraw) override;
  void Cleared() override;
  void Inserted(int Index, const TListRow& Row) override;
  void SubItemsSet(int Index, const TListRow& Row) override;

 private:
  HWND list_;
  TDetailsListModel& model_;
  TWin32ListViewWindow window_;
};

}  // namespace kelto::win32
