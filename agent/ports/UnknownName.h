#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kelto {

// The text of an enumeration value that has no name: "unknown 0x" and the value as eight upper-case hexadecimal
// digits.
inline std::string UnknownName(std::uint32_t Value) {
  char text[19];
  std::snprintf(text, sizeof text, "unknown 0x%08X", static_cast<unsigned>(Value));
  return text;
}

}  // namespace kelto
