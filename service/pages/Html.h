#pragma once

#include "http/Exchange.h"

#include <string>
#include <string_view>

namespace kelto::service {

// A complete page with the service's common head and style.
std::string htmlPage(std::string_view title, std::string_view bodyHtml);

HttpReply htmlReply(unsigned status, std::string body);

}  // namespace kelto::service
