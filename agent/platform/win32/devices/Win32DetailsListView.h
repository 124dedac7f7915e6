#pragma once

#include <windows.h>

#include "devices/DeviceDetailsListModel.h"

namespace kelto::win32 {

// Mirrors the details list model into a real list-view control: rows at the model's indexes, the first value in
// the second column, and the groups as comctl32 v6 group-view messages.
class TWin32DetailsListView : public IDetailsListView {
 public:
  TWin32DetailsListView(HWND List, TDetailsListModel& Model);
  ~TWin32DetailsListView() override;
  TWin32DetailsListView(const TWin32DetailsListView&) = delete;
  TWin32DetailsListView& operator=(const TWin32DetailsListView&) = delete;

  void SetRedraw(bool Redraw) override;
  void Cleared() override;
  void Inserted(int Index, const TListRow& Row) override;
  void SubItemsSet(int Index, const TListRow& Row) override;
  void GroupViewEnabled() override;
  void GroupInserted(const TListGroup& Group) override;
  void RowGrouped(int Index, int GroupId) override;

 private:
  HWND list_;
  TDetailsListModel& model_;
};

}  // namespace kelto::win32
