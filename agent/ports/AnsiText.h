#pragma once

#include <string>
#include <string_view>

namespace kelto {

// A text in the system's ANSI code page as UTF-8. Windows converts through the real code page;
// the native build stands in with Windows-1252.
std::string AnsiToUtf8(std::string_view ansi);

}  // namespace kelto
