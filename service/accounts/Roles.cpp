/*
 * Maps roles to their names and stored numbers; the enumerator's number indexes kNames.
 */
#include "accounts/Roles.h"

namespace kelto::service {

namespace {

constexpr std::string_view kNames[] = {"viewer", "operator", "admin"};

}  // namespace

std::string_view roleName(Role role) {
  return kNames[static_cast<int>(role)];
}

std::optional<Role> parseRole(std::string_view name) {
  for (int i = 0; i < 3; ++i)
    if (kNames[i] == name) return static_cast<Role>(i);
  return std::nullopt;
}

std::optional<Role> roleFromNumber(std::int64_t number) {
  // Only 0 up to Admin's number are roles; anything else gives nullopt.
  if (number < 0 || number > static_cast<std::int64_t>(Role::Admin)) return std::nullopt;
  return static_cast<Role>(number);
}

}  // namespace kelto::service
