#pragma once

#include <cstdint>
#include <string>

namespace kelto {

// The text of an i4 as a 32-bit signed integer (an optional sign, then decimal digits); raises EConvertError
// "'<text>' is not a valid integer value" when it is none or does not fit.
std::int32_t StrToInt32(const std::string& text);

}  // namespace kelto
