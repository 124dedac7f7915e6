#pragma once

#include <string>
#include <string_view>

namespace kelto {

// The request body of a call: its text form as one zlib stream (RFC 1950) at zlib's default level,
// window bits 15, memory level 8, default strategy.
std::string CompressRequestBody(std::string_view callText);

}  // namespace kelto
