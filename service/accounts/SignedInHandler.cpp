/*
 * Answers a signed-in caller. An API caller gets a whoami JSON reply for GET /api/v1/whoami and a
 * JSON 404 for anything else. Any other caller gets the console front page for GET /console or
 * /console/, and a 404 page otherwise.
 */
#include "accounts/SignedInHandler.h"

#include "accounts/ConsoleReplies.h"
#include "accounts/Roles.h"
#include "formats/Escape.h"

namespace kelto::service {

HttpReply SignedInHandler::handle(const HttpRequest& request, const Caller& caller) {
  // The query string is dropped, so "/api/v1/whoami?x=1" still matches.
  const std::string path = request.target.substr(0, request.target.find('?'));
  const std::string role(roleName(caller.role));
  if (caller.viaApi) {
    if (path == "/api/v1/whoami" && request.method == "GET")
      return jsonReply(200, "{\"user\":" + jsonString(caller.user) + ",\"role\":" + jsonString(role) + "}");
    return jsonError(404, "no such API call");
  }
  if ((path != "/console/" && path != "/console") || request.method != "GET")
    return consolePage(404, "Not found", "<p><a href=\"/console/\">Console</a></p>");
  // The user name is HTML-escaped; the role comes from the fixed name table and goes in as it is.
  std::string body = "<p>Signed in as <strong id=\"user\">" + escapeHtml(caller.user) + "</strong>, role <strong " +
                     "id=\"role\">" + role +
                     "</strong>.</p>\n<ul><li><a href=\"/console/account\">Your account and "
                     "API tokens</a></li>\n";
  // The Users link appears only when mayAct allows the caller's role to act as Admin.
  if (mayAct(caller.role, Role::Admin)) body += "<li><a href=\"/console/users\">Users</a></li>\n";
  // Signing out is a POST form that carries the caller's CSRF token.
  body += "</ul>\n" + postForm("/console/logout", caller.csrfToken, "<button type=\"submit\">Sign out</button>");
  return consolePage(200, "Kelto console", body);
}

}  // namespace kelto::service
