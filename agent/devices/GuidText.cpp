/*
 * Converts GUIDs to and from the braced 38-character registry form. Parsing checks the length, the
 * braces, the hyphen places and every digit, collects the 32 digit values in order, and packs them
 * into the fields. Formatting prints upper-case digits.
 */
#include "devices/GuidText.h"

#include <cstdio>

#include "ports/KeltoException.h"

namespace kelto {
namespace {

// Positions of the 32 hexadecimal digits in the 38-character registry form.
constexpr bool IsHyphenPosition(size_t i) {
  return i == 9 || i == 14 || i == 19 || i == 24;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

TGuid StringToGuid(std::string_view Text) {
  const auto fail = [&] { throw EConvertError("'" + std::string(Text) + "' is not a valid GUID value"); };
  if (Text.size() != 38 || Text.front() != '{' || Text.back() != '}') fail();
  std::uint8_t digits[32];
  size_t count = 0;
  // Indexes 1 to 36 lie between the braces; the hyphen positions are checked and skipped, so count
  // ends at exactly 32.
  for (size_t i = 1; i < 37; ++i) {
    if (IsHyphenPosition(i)) {
      if (Text[i] != '-') fail();
      continue;
    }
    const int v = HexValue(Text[i]);
    if (v < 0) fail();
    digits[count++] = static_cast<std::uint8_t>(v);
  }
  const auto field = [&](size_t from, size_t n) {
    std::uint32_t v = 0;
    // Packs n digits most significant first: the digits 1, 2, A, B give 0x12AB.
    for (size_t i = 0; i < n; ++i) v = (v << 4) | digits[from + i];
    return v;
  };
  TGuid guid;
  guid.Data1 = field(0, 8);
  guid.Data2 = static_cast<std::uint16_t>(field(8, 4));
  guid.Data3 = static_cast<std::uint16_t>(field(12, 4));
  // Data4 takes digit pairs from the 17th digit on, across the fourth group and the last group.
  for (size_t i = 0; i < 8; ++i) guid.Data4[i] = static_cast<std::uint8_t>(field(16 + 2 * i, 2));
  return guid;
}

std::string GuidToString(const TGuid& Guid) {
  // 38 characters plus the terminator.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return text;
}

}  // namespace kelto
