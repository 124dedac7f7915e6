/*
 * Shapes the console's replies: HTML pages, JSON bodies and errors, 303 redirects, the security
 * headers the gate adds to every reply, and the POST forms that carry a CSRF token inside pages.
 */
#include "accounts/ConsoleReplies.h"

#include "formats/Escape.h"
#include "pages/Html.h"

namespace kelto::service {

void addConsoleHeaders(HttpReply& reply) {
  reply.headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.headers.emplace_back("Referrer-Policy", "no-referrer");
  reply.headers.emplace_back("Cache-Control", "no-store");
}

HttpReply consolePage(unsigned status, std::string_view title, std::string_view bodyHtml) {
  return htmlReply(status, htmlPage(title, bodyHtml));
}

HttpReply jsonReply(unsigned status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.contentType = "application/json";
  // A trailing newline is appended to every JSON body.
  reply.body = std::move(body) + "\n";
  return reply;
}

HttpReply jsonError(unsigned status, std::string_view message) {
  // jsonString quotes and escapes the message, so any text yields valid JSON.
  return jsonReply(status, "{\"error\":" + jsonString(message) + "}");
}

HttpReply seeOther(std::string location) {
  HttpReply reply;
  reply.status = 303;
  reply.contentType = "text/plain";
  // The body repeats the location for clients that do not follow the Location header.
  reply.body = "See " + location + "\n";
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// The action and the token are escaped, but fieldsHtml is inserted as is, so callers must escape
// any values inside it.
std::string postForm(std::string_view action, std::string_view csrfToken, std::string_view fieldsHtml) {
  return "<form method=\"post\" action=\"" + escapeHtml(action) + "\"><input type=\"hidden\" name=\"csrf\" value=\"" +
         escapeHtml(csrfToken) + "\">" + std::string(fieldsHtml) + "</form>";
}

}  // namespace kelto::service
