#pragma once

#include <string>
#include <string_view>

#include "text/Utf8Append.h"

namespace kelto {

// Paths, hardware ids and addresses travel through the agent as UTF-8 (the service's text and the system's own
// names alike) and become UTF-16 only where they meet a W-function of Windows. A byte that is not part of a
// well-formed sequence (and an unpaired surrogate the other way) becomes U+FFFD, so a bad name can only miss its
// file, never name another one.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace kelto
