#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelto::service {

// The value of the first cookie of that name in a Cookie header.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name);

// A Set-Cookie value: HttpOnly and SameSite=Strict always, Secure unless the request came in plain HTTP (which the
// console answers on loopback only). maxAge 0 removes the cookie; nullopt leaves it to the browser's session.
std::string setCookie(std::string_view name, std::string_view value, std::string_view path, bool secure,
                      std::optional<long> maxAge = std::nullopt);

}  // namespace kelto::service
