#pragma once

#include <string>
#include <string_view>

namespace kelto {

// A double quote, the text, a double quote: for paths of our own, which hold no quote.
std::string Quoted(std::string_view text);

// One argument for a program that splits its command line by the Windows rules (CommandLineToArgvW and the C
// run-time): a quote inside is escaped, and backslashes that stand before a quote (also the closing one) are
// doubled. For values that come from outside.
std::string QuoteArgument(std::string_view text);

// True when the relative path, taken below a folder, stays inside it and names files there: no drive, no root, no
// stream, no ".." that climbs above the folder, and no reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9)
// in any component.
bool StaysInsideFolder(std::string_view relativePath);

}  // namespace kelto
