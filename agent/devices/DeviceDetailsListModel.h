#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/ListViewHelper.h"

namespace kelto {

// One row of the details list: its name, its values (the first is shown) and its group (-1: none).
struct TListRow {
  std::string Caption;
  std::vector<std::string> SubItems;
  int GroupId = -1;

  std::string Value() const { return SubItems.empty() ? std::string() : SubItems.front(); }
};

struct TListGroup {
  int GroupId = 0;
  std::string Header;
  std::uint32_t Align = 0;
};

// The real list control that mirrors the model. Group messages reach it unchanged through Perform.
class IDetailsListView : public IListViewWindow {
 public:
  virtual void SetRedraw(bool Redraw) = 0;
  virtual void Cleared() = 0;
  virtual void Inserted(int Index, const TListRow& Row) = 0;
  virtual void SubItemsSet(int Index, const TListRow& Row) = 0;
};

// What the details list shows: rows kept sorted by name with the compare handler, and the group view as the
// list-view group messages build it (groups are created once, new ones in front, and never removed).
class TDetailsListModel : public IListViewControl, public IListViewWindow {
 public:
  using TCompare = std::function<int(const TListRow&, const TListRow&)>;

  explicit TDetailsListModel(TCompare Compare) : compare_(std::move(Compare)) {}

  void SetView(IDetailsListView* View) { view_ = View; }

  void BeginUpdate();
  void EndUpdate();
  // Removes every row; groups stay.
  void Clear();

  IListViewWindow& Window() override { return *this; }
  int AddItem(const std::string& Caption) override;
  void SetSubItems(int Index, const std::string& Value) override;
  // Answers the group-view messages the way comctl32 v6 does and passes each on to the view.
  std::intptr_t Perform(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) override;

  const std::vector<TListRow>& Rows() const { return rows_; }
  const std::vector<TListGroup>& Groups() const { return groups_; }
  bool GroupViewEnabled() const { return groupView_; }
  // The groups that hold rows, in display order, each with its rows in list order.
  std::vector<std::pair<TListGroup, std::vector<TListRow>>> VisibleGroups() const;

 private:
  TCompare compare_;
  std::vector<TListRow> rows_;
  std::vector<TListGroup> groups_;
  bool groupView_ = false;
  int updates_ = 0;
  IDetailsListView* view_ = nullptr;
};

}  // namespace kelto
