/*
 * Keeps the details rows in sorted order along with the groups, and replays each change to an
 * attached view in the same steps a list control takes. Updates nest: redraw goes off at the first
 * BeginUpdate and comes back on only at the matching last EndUpdate.
 */
#include "devices/DeviceDetailsListModel.h"

#include <algorithm>

namespace kelto {
namespace {

// The values of a multi-line text, one per line; a line break at the end starts no further line.
std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < Text.size()) {
    const size_t end = Text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(Text.substr(start));
      break;
    }
    lines.push_back(Text.substr(start, end - start));
    // A "\r\n" pair counts as one break, and a lone CR or LF also counts as one: "x\r\ny\n" gives
    // {"x", "y"}, while "a\n\nb" keeps an empty middle line.
    start = end + (Text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

}  // namespace

void TDetailsListModel::BeginUpdate() {
  if (updates_++ == 0 && view_) view_->SetRedraw(false);
}

void TDetailsListModel::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate does nothing, so the count never goes negative.
  if (updates_ > 0 && --updates_ == 0 && view_) view_->SetRedraw(true);
}

void TDetailsListModel::Clear() {
  rows_.clear();
  if (view_) view_->Cleared();
}

void TDetailsListModel::EnableGroupView() {
  groupView_ = true;
  if (view_) view_->GroupViewEnabled();
}

void TDetailsListModel::InsertGroup(const std::string& Header, int GroupId, TGroupAlign Align) {
  const TListGroup group{GroupId, Header, Align};
  const bool exists =
      std::any_of(groups_.begin(), groups_.end(), [&](const TListGroup& g) { return g.GroupId == GroupId; });
  if (!exists) groups_.insert(groups_.begin(), group);
  // The view hears the call even for an existing id, and is left to keep the group it already has.
  if (view_) view_->GroupInserted(group);
}

int TDetailsListModel::AddRow(const std::string& Caption, const std::string& Value, int GroupId) {
  TListRow row;
  row.Caption = Caption;
  // The list sorts as soon as the name is set: the new row goes behind the rows that compare equal to it.
  const auto place = std::upper_bound(rows_.begin(), rows_.end(), row,
                                      [&](const TListRow& a, const TListRow& b) { return compare_(a, b) < 0; });
  const int index = static_cast<int>(place - rows_.begin());
  // The row is added with its caption alone, then gets its values, then its group, and each step
  // is reported at the index where the row landed.
  TListRow& added = *rows_.insert(place, std::move(row));
  if (view_) view_->Inserted(index, added);
  added.SubItems = SplitLines(Value);
  if (view_) view_->SubItemsSet(index, added);
  added.GroupId = GroupId;
  if (view_) view_->RowGrouped(index, GroupId);
  return index;
}

std::vector<std::pair<TListGroup, std::vector<TListRow>>> TDetailsListModel::VisibleGroups() const {
  std::vector<std::pair<TListGroup, std::vector<TListRow>>> visible;
  for (const TListGroup& group : groups_) {
    std::vector<TListRow> rows;
    for (const TListRow& row : rows_)
      if (row.GroupId == group.GroupId) rows.push_back(row);
    if (!rows.empty()) visible.emplace_back(group, std::move(rows));
  }
  return visible;
}

}  // namespace kelto
