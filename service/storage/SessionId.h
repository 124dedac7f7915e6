#pragma once

#include <string>
#include <string_view>

namespace kelto::service {

// 128 random bits from the system's generator as 32 lower-case hex digits: a session id is the
// only thing that guards a session's pages, so it must not be guessable.
std::string newSessionId();
bool isSessionId(std::string_view text);

}  // namespace kelto::service
