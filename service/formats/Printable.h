#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelto::service {

// Length of the well-formed UTF-8 sequence at the start of text that XML 1.0 allows as a character; 0 when there is
// none (a stray byte, an overlong form, a surrogate, U+FFFE, U+FFFF, beyond U+10FFFF). text must not be empty.
std::size_t utf8Sequence(std::string_view text);

// Text from outside made safe to log or to echo in a reply: well-formed UTF-8 stays as it is, control
// characters and bytes that are not UTF-8 become \xNN, and at most maxBytes of that are kept (followed by
// "..." when some were left out). Only what is kept is looked at, so a huge text costs no more than a short one.
std::string printable(std::string_view text, std::size_t maxBytes);

}  // namespace kelto::service
