#pragma once

// The replies of the console and its API, and the headers every one of them carries.

#include "http/Exchange.h"

#include <string>
#include <string_view>

namespace kelto::service {

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'";

// Content-Security-Policy, nosniff, no referrer and no caching, beside whatever headers the reply has.
void addConsoleHeaders(HttpReply& reply);

HttpReply consolePage(unsigned status, std::string_view title, std::string_view bodyHtml);
HttpReply jsonReply(unsigned status, std::string body);
// {"error": message}
HttpReply jsonError(unsigned status, std::string_view message);
// 303 See Other: the browser fetches location with GET.
HttpReply seeOther(std::string location);

// A POST form to action with the caller's CSRF token; fieldsHtml holds the rest of its fields.
std::string postForm(std::string_view action, std::string_view csrfToken, std::string_view fieldsHtml);

}  // namespace kelto::service
