#pragma once

#include "accounts/Caller.h"

#include <optional>
#include <string_view>

namespace kelto::service {

// "viewer", "operator", "admin": the names the commands, the pages and the API use.
std::string_view roleName(Role role);
std::optional<Role> parseRole(std::string_view name);
// As stored: the enumerator's number; nullopt for a number no role has.
std::optional<Role> roleFromNumber(std::int64_t number);

}  // namespace kelto::service
