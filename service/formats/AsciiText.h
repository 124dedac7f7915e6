#pragma once

// ASCII case and blanks: INF keys, header values and config lines compare and trim this way, whatever the locale.

#include <string>
#include <string_view>

namespace kelto::service {

std::string toUpperAscii(std::string_view text);
std::string toLowerAscii(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string trim(std::string_view text);

}  // namespace kelto::service
