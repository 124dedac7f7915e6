#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelto {

// One row of the details list: its name, its values (the first is shown) and its group (-1: none).
struct TListRow {
  std::string Caption;
  std::vector<std::string> SubItems;
  int GroupId = -1;

  std::string Value() const { return SubItems.empty() ? std::string() : SubItems.front(); }
};

enum class TGroupAlign { Left, Right, Center };

// A group of the list: its id, its caption (ANSI text like the rows) and where the caption stands.
struct TListGroup {
  int GroupId = 0;
  std::string Header;
  TGroupAlign Align = TGroupAlign::Left;
};

// The real list control that mirrors the model: it hears every call the model receives, in the same order.
class IDetailsListView {
 public:
  virtual ~IDetailsListView() = default;
  virtual void SetRedraw(bool Redraw) = 0;
  virtual void Cleared() = 0;
  virtual void Inserted(int Index, const TListRow& Row) = 0;
  virtual void SubItemsSet(int Index, const TListRow& Row) = 0;
  virtual void GroupViewEnabled() = 0;
  // Group goes in front of the existing groups; a control that knows its id already keeps the group it has.
  virtual void GroupInserted(const TListGroup& Group) = 0;
  virtual void RowGrouped(int Index, int GroupId) = 0;
};

// What the details list shows: rows kept sorted by name with the compare handler, in groups that are created
// once, new ones in front, and never removed.
class TDetailsListModel {
 public:
  using TCompare = std::function<int(const TListRow&, const TListRow&)>;

  explicit TDetailsListModel(TCompare Compare) : compare_(std::move(Compare)) {}

  void SetView(IDetailsListView* View) { view_ = View; }

  void BeginUpdate();
  void EndUpdate();
  // Removes every row; groups stay.
  void Clear();

  void EnableGroupView();
  // A new group in front of the existing ones; an id that exists keeps its group.
  void InsertGroup(const std::string& Header, int GroupId, TGroupAlign Align);
  // Adds a row named Caption at its sorted place, with Value split at line breaks, in group GroupId; returns
  // its index.
  int AddRow(const std::string& Caption, const std::string& Value, int GroupId);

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
