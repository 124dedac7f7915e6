#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelto::service {

// Inflates one zlib stream (RFC 1950). nullopt when the data is not a complete, valid stream,
// has bytes after it, or would inflate beyond maxOutput (then *tooLarge is set, when given).
std::optional<std::string> inflateZlib(std::string_view compressed, std::size_t maxOutput, bool* tooLarge = nullptr);

// The counterpart, used by tests and the load generator to make request bodies as the agent does.
std::string deflateZlib(std::string_view plain);

}  // namespace kelto::service
