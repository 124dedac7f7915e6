#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto::service {

// application/x-www-form-urlencoded fields in order; '+' is a blank, bad %-escapes stay as written.
std::vector<std::pair<std::string, std::string>> parseFormData(std::string_view body);
std::string percentDecode(std::string_view text, bool plusIsSpace);

}  // namespace kelto::service
