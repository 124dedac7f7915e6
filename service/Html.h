#pragma once

#include <string>
#include <string_view>

namespace kelto::service {

// Escapes text for HTML element content and double-quoted attribute values.
std::string escapeHtml(std::string_view text);

// A complete page with the service's common head and style.
std::string htmlPage(std::string_view title, std::string_view bodyHtml);

}  // namespace kelto::service
