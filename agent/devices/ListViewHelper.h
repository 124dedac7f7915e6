#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelto {

// The list-view messages and record layouts the details view drives the group view with. Group view needs
// comctl32 v6, which the VCL-era headers lacked, so the records are spelled out here in their Windows layout.
inline constexpr std::uint32_t kLvmSetItemA = 0x1006;
inline constexpr std::uint32_t kLvmInsertGroup = 0x1091;
inline constexpr std::uint32_t kLvmEnableGroupView = 0x109D;

inline constexpr std::uint32_t kLvgfHeader = 0x1;
inline constexpr std::uint32_t kLvgfFooter = 0x2;
inline constexpr std::uint32_t kLvgfAlign = 0x8;
inline constexpr std::uint32_t kLvgfGroupId = 0x10;
inline constexpr std::uint32_t kLvgaHeaderLeft = 1;
inline constexpr std::uint32_t kLvgaHeaderCenter = 2;
inline constexpr std::uint32_t kLvgaHeaderRight = 4;
inline constexpr std::uint32_t kLvifGroupId = 0x100;

// LVGROUP as comctl32 v6 first shipped it (40 bytes on x86).
struct TLvGroup {
  std::uint32_t cbSize = sizeof(TLvGroup);
  std::uint32_t mask = 0;
  char16_t* pszHeader = nullptr;
  std::int32_t cchHeader = 0;
  char16_t* pszFooter = nullptr;
  std::int32_t cchFooter = 0;
  std::int32_t iGroupId = 0;
  std::uint32_t stateMask = 0;
  std::uint32_t state = 0;
  std::uint32_t uAlign = 0;
};
static_assert(sizeof(TLvGroup) == (sizeof(void*) == 4 ? 40 : 56));

// LVITEMA in the form that carries iGroupId, up to cColumns and puColumns (52 bytes on x86).
struct TLvItem {
  std::uint32_t mask = 0;
  std::int32_t iItem = 0;
  std::int32_t iSubItem = 0;
  std::uint32_t state = 0;
  std::uint32_t stateMask = 0;
  char* pszText = nullptr;
  std::int32_t cchTextMax = 0;
  std::int32_t iImage = 0;
  std::intptr_t lParam = 0;
  std::int32_t iIndent = 0;
  std::int32_t iGroupId = 0;
  std::uint32_t cColumns = 0;
  std::uint32_t* puColumns = nullptr;
};
static_assert(sizeof(TLvItem) == (sizeof(void*) == 4 ? 52 : 72));

// A list control's window as the group-view routines reach it: one message at a time, answered at once.
class IListViewWindow {
 public:
  virtual ~IListViewWindow() = default;
  virtual std::intptr_t Perform(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) = 0;
};

// A list control that keeps its rows sorted by name: a new row takes its sorted place at once.
class IListViewControl {
 public:
  virtual ~IListViewControl() = default;
  virtual IListViewWindow& Window() = 0;
  // Adds a row named Caption and returns its index after the sort.
  virtual int AddItem(const std::string& Caption) = 0;
  // Sets the row's values from Value, split at line breaks; the first line is what the second column shows.
  virtual void SetSubItems(int Index, const std::string& Value) = 0;
};

// commctrl.h has function-like macros of the first two names; the parentheses keep them from expanding here.
// LVM_ENABLEGROUPVIEW with wParam = Enable; callers pass -1, which switches group view on.
void(ListView_EnableGroupView)(IListViewWindow& List, std::int32_t Enable);
// LVM_INSERTGROUP in front of the existing groups; Align 0, 1, 2 is left, right, centre.
void(ListView_InsertGroup)(IListViewWindow& List, std::string_view Header, std::uint8_t GroupId, int Align);
// Adds a row (Caption, Value) and puts it into group GroupId with LVM_SETITEMA.
void ListView_AddItemsInGroup(IListViewControl& List, const std::string& Caption, const std::string& Value,
                              std::uint8_t GroupId);

// The header text of a group record as UTF-8 (what a view shows).
std::string GroupHeaderText(const TLvGroup& Group);

}  // namespace kelto
