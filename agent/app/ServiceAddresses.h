#pragma once

#include <string>
#include <string_view>

namespace kelto {

// Built-in service addresses, fixed when the agent is built: scheme and host, no path, no trailing "/".
const std::string& ProductionServiceUrl();
const std::string& TestServiceUrl();

// The host name of an address ("http://host:8080/x" gives "host").
std::string HostOfUrl(std::string_view url);

}  // namespace kelto
