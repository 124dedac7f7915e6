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
    start = end + (Text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

}  // namespace

void TDetailsListModel::BeginUpdate() {
  if (updates_++ == 0 && view_) view_->SetRedraw(false);
}

void TDetailsListModel::EndUpdate() {
  if (updates_ > 0 && --updates_ == 0 && view_) view_->SetRedraw(true);
}

void TDetailsListModel::Clear() {
  rows_.clear();
  if (view_) view_->Cleared();
}

int TDetailsListModel::AddItem(const std::string& Caption) {
  TListRow row;
  row.Caption = Caption;
  // The list sorts as soon as the name is set: the new row goes behind the rows that compare equal to it.
  const auto place = std::upper_bound(rows_.begin(), rows_.end(), row,
                                      [&](const TListRow& a, const TListRow& b) { return compare_(a, b) < 0; });
  const int index = static_cast<int>(place - rows_.begin());
  rows_.insert(place, std::move(row));
  if (view_) view_->Inserted(index, rows_[index]);
  return index;
}

void TDetailsListModel::SetSubItems(int Index, const std::string& Value) {
  TListRow& row = rows_.at(Index);
  row.SubItems = SplitLines(Value);
  if (view_) view_->SubItemsSet(Index, row);
}

std::intptr_t TDetailsListModel::Perform(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
  std::intptr_t result = 0;
  switch (Msg) {
    case kLvmEnableGroupView: {
      const bool enable = WParam != 0;
      result = enable != groupView_ ? 1 : 0;
      groupView_ = enable;
      break;
    }
    case kLvmInsertGroup: {
      const auto& group = *reinterpret_cast<const TLvGroup*>(LParam);
      const bool exists =
          std::any_of(groups_.begin(), groups_.end(), [&](const TListGroup& g) { return g.GroupId == group.iGroupId; });
      if (exists) {
        result = -1;
        break;
      }
      const size_t at = std::min<size_t>(WParam, groups_.size());
      groups_.insert(groups_.begin() + static_cast<std::ptrdiff_t>(at),
                     TListGroup{group.iGroupId, GroupHeaderText(group), group.uAlign});
      result = static_cast<std::intptr_t>(at);
      break;
    }
    case kLvmSetItemA: {
      const auto& item = *reinterpret_cast<const TLvItem*>(LParam);
      const bool known = item.iItem >= 0 && item.iItem < static_cast<int>(rows_.size());
      if (known && (item.mask & kLvifGroupId)) rows_[item.iItem].GroupId = item.iGroupId;
      result = known ? 1 : 0;
      break;
    }
    default:
      break;
  }
  if (view_) view_->Perform(Msg, WParam, LParam);
  return result;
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
