#pragma once

#include <string>
#include <string_view>

namespace kelto {

// Built-in service addresses, fixed when the agent is built: scheme and host, no path, no trailing "/"
// (the crash report collector's address is a full address).
const std::string& ProductionServiceUrl();
const std::string& TestServiceUrl();
const std::string& CrashReportUrl();

// The host name of an address ("http://host:8080/x" gives "host").
std::string HostOfUrl(std::string_view url);

}  // namespace kelto
