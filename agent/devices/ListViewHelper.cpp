/*
 * Drives list-view group view through raw messages: switching it on, inserting a group with a
 * UTF-16 header, and placing a new row in a group. Texts go from ANSI to UTF-8 to UTF-16 for the
 * control. GroupHeaderText turns a record's UTF-16 header back into UTF-8. The records point into
 * local strings, which stay alive because each Perform call is answered before it returns.
 */
#include "devices/ListViewHelper.h"

#include "ports/AnsiText.h"

namespace kelto {
namespace {

// UTF-8 as UTF-16; the input comes from AnsiToUtf8, so it is well formed.
std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xC3 needs 1 more byte, 0xE2 needs 2, 0xF0 needs 3.
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // The lead's payload mask shrinks with length: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    // Stops at the end of the text, so a cut-off sequence never reads past it.
    for (int k = 1; k <= extra && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3F);
    i += extra + 1;
    if (code < 0x10000) {
      out += static_cast<char16_t>(code);
    } else {
      // Above the BMP a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, which gives
      // 0xD83D and then 0xDE00.
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // Example: U+00E9 gives 0xC3 0xA9.
    out += {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
  } else if (code < 0x10000) {
    out += {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
            static_cast<char>(0x80 | (code & 0x3F))};
  } else {
    out += {static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
  }
}

// Any value other than 1 or 2 means left.
std::uint32_t AlignOf(int Align) {
  switch (Align) {
    case 1:
      return kLvgaHeaderRight;
    case 2:
      return kLvgaHeaderCenter;
    default:
      return kLvgaHeaderLeft;
  }
}

}  // namespace

void(ListView_EnableGroupView)(IListViewWindow& List, std::int32_t Enable) {
  // Going through intptr_t turns -1 into an all-ones wParam.
  List.Perform(kLvmEnableGroupView, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(Enable)), 0);
}

void(ListView_InsertGroup)(IListViewWindow& List, std::string_view Header, std::uint8_t GroupId, int Align) {
  std::u16string header = Utf8ToUtf16(AnsiToUtf8(Header));
  std::u16string footer;
  TLvGroup group;
  group.mask = kLvgfHeader | kLvgfFooter | kLvgfAlign | kLvgfGroupId;
  group.pszHeader = header.data();
  group.cchHeader = static_cast<std::int32_t>(Header.size());
  // The empty footer still gives a valid pointer with length 0.
  group.pszFooter = footer.data();
  group.cchFooter = 0;
  group.iGroupId = GroupId;
  group.uAlign = AlignOf(Align);
  List.Perform(kLvmInsertGroup, 0, reinterpret_cast<std::intptr_t>(&group));
}

void ListView_AddItemsInGroup(IListViewControl& List, const std::string& Caption, const std::string& Value,
                              std::uint8_t GroupId) {
  // AddItem returns the row's index after sorting, so the group message below targets the row that
  // was just added.
  const int index = List.AddItem(Caption);
  List.SetSubItems(index, Value);
  TLvItem item;
  item.mask = kLvifGroupId;
  item.iItem = index;
  item.iGroupId = GroupId;
  // Only the group id is in the mask, so the row's text and image stay as they are.
  List.Window().Perform(kLvmSetItemA, 0, reinterpret_cast<std::intptr_t>(&item));
}

std::string GroupHeaderText(const TLvGroup& Group) {
  std::string text;
  if (!Group.pszHeader) return text;
  // Stops at cchHeader or at the first zero unit, whichever comes first.
  for (std::int32_t i = 0; i < Group.cchHeader && Group.pszHeader[i] != 0; ++i) {
    char32_t code = Group.pszHeader[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < Group.cchHeader) {
      // A high surrogate followed by another unit is combined with it: 0xD83D and 0xDE00 give
      // U+1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (Group.pszHeader[++i] - 0xDC00);
    }
    AppendUtf8(text, code);
  }
  return text;
}

}  // namespace kelto
