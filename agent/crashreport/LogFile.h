#pragma once

#include <string>
#include <string_view>

namespace kelto {

// The bytes one save appends to a crash log: the byte order mark when the file is new, an empty line when
// it already holds something, the stamp block, then every report line without its trailing spaces; all of it
// UTF-8 converted from the ANSI code page.
std::string LogFileAppendix(bool fileCreated, bool fileHasContent, std::string_view dateTime,
                            std::string_view reportText);

}  // namespace kelto
