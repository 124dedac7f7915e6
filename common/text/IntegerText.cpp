/*
 * Parses a whole text as a decimal 32-bit integer through std::from_chars, after taking off one
 * leading '+', which from_chars alone would refuse.
 */
#include "text/IntegerText.h"

#include <charconv>

#include "text/ConvertError.h"

namespace kelto {

std::int32_t StrToInt32(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing bytes such as "12a" fail here, and so does "+-5", whose '-' from_chars would
  // otherwise accept.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      (!text.empty() && text[0] == '+' && digits.front() == '-'))
    throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

}  // namespace kelto
