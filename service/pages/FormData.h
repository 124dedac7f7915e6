#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto::service {

// The largest selection or feedback form body read: a selection of every offer a session may hold and a feedback
// comment fit many times over.
constexpr std::size_t kMaxFormBody = 64 * 1024;

// application/x-www-form-urlencoded fields in order; '+' is a blank, bad %-escapes stay as written.
std::vector<std::pair<std::string, std::string>> parseFormData(std::string_view body);
std::string percentDecode(std::string_view text, bool plusIsSpace);

}  // namespace kelto::service
