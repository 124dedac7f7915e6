/*
 * Serves the console's account page and the admin's users page as HTML built by concatenation,
 * with every stored or user-supplied value passed through escapeHtml. handle picks the page by
 * path and method. A GET renders through account or users. A POST goes through accountPost or
 * usersPost, which redirect with 303 on success or render the same page again with a status and a
 * message. Token changes go to Storage and are also written to the audit sink here; user changes
 * go through UserDirectory. Every form carries the caller's CSRF token via postForm.
 */
#include "accounts/AccountPages.h"

#include "accounts/ConsoleReplies.h"
#include "accounts/Roles.h"
#include "accounts/Secrets.h"
#include "formats/Escape.h"

namespace kelto::service {

namespace {

constexpr std::string_view kAccountPath = "/console/account";
constexpr std::string_view kUsersPath = "/console/users";
constexpr std::size_t kMaxLabel = 64;
constexpr std::size_t kTokenIdBytes = 8;

std::string roleChoice(Role selected) {
  std::string out = "<select name=\"role\">";
  // Options follow rank order; only the option equal to selected is marked.
  for (const Role role : {Role::Viewer, Role::Operator, Role::Admin}) {
    const std::string name(roleName(role));
    out += "<option value=\"" + name + "\"" + (role == selected ? " selected" : "") + ">" + name + "</option>";
  }
  return out + "</select>";
}

std::string messageHtml(std::string_view message) {
  // An empty message adds nothing to the page.
  return message.empty() ? std::string() : "<p class=\"error\">" + escapeHtml(message) + "</p>\n";
}

std::string signedInLine(const Caller& caller) {
  return "<p>Signed in as <strong>" + escapeHtml(caller.user) + "</strong> (" + std::string(roleName(caller.role)) +
         "). <a href=\"/console/\">Console</a></p>\n";
}

}  // namespace

// A linear search that returns the first match, so a repeated field's later values are ignored.
std::string formField(const FormFields& form, std::string_view name) {
  for (const auto& [key, value] : form)
    if (key == name) return value;
  return {};
}

AccountPages::AccountPages(Storage& storage, AuditSink& audit, UserDirectory& users)
    : storage_(storage), audit_(audit), users_(users) {}

bool AccountPages::serves(std::string_view path) {
  return path == kAccountPath || path == kUsersPath;
}

HttpReply AccountPages::handle(const HttpRequest& request, const std::string& path, const Caller& caller,
                               const FormFields& form) {
  const bool post = request.method == "POST";
  // The account page is open to every role, but the users page needs Admin for both GET and POST.
  if (path == kAccountPath) return post ? accountPost(caller, form) : account(caller, 200, "", "");
  if (!mayAct(caller.role, Role::Admin))
    return consolePage(403, "Users", signedInLine(caller) + "<p>Only an admin manages users.</p>");
  return post ? usersPost(caller, form) : users(caller, 200, "");
}

HttpReply AccountPages::account(const Caller& caller, unsigned status, std::string_view message,
                                std::string_view newToken) {
  std::string body = signedInLine(caller) + messageHtml(message);
  // The plain token exists only in this one reply; storage keeps its hash.
  if (!newToken.empty())
    body +=
        "<p>Your new API token, shown only this once: <code id=\"new-token\">" + escapeHtml(newToken) + "</code></p>\n";
  body += "<h2>API tokens</h2>\n<table><tr><th>Name</th><th>Created</th><th></th></tr>\n";
  // Lists only the caller's own tokens. Each row has its own revoke form that carries the token's
  // id, never the token.
  for (const StoredApiToken& token : storage_.apiTokens(caller.user))
    body += "<tr><td>" + escapeHtml(token.label) + "</td><td>" + std::to_string(token.created) + "</td><td>" +
            postForm(kAccountPath, caller.csrfToken,
                     "<input type=\"hidden\" name=\"action\" value=\"revoke\"><input type=\"hidden\" name=\"id\" "
                     "value=\"" +
                         escapeHtml(token.id) + "\"><button type=\"submit\">Revoke</button>") +
            "</td></tr>\n";
  body += "</table>\n" +
          postForm(kAccountPath, caller.csrfToken,
                   "<input type=\"hidden\" name=\"action\" value=\"create-token\"><label>Name <input name=\"label\" "
                   "maxlength=\"64\" required></label> <button type=\"submit\">Create API token</button>") +
          "\n" + postForm("/console/logout", caller.csrfToken, "<button type=\"submit\">Sign out</button>");
  return consolePage(status, "Your account", body);
}

HttpReply AccountPages::accountPost(const Caller& caller, const FormFields& form) {
  const std::string action = formField(form, "action");
  if (action == "create-token") {
    const std::string label = formField(form, "label");
    // The size is counted in bytes, so a label with non-ASCII letters can be refused here even
    // though the form's maxlength of 64 allowed it.
    if (label.empty() || label.size() > kMaxLabel)
      return account(caller, 400, "A token needs a name of 1 to 64 characters.", "");
    // Only sha256Hex of the token is stored. The separate random id names the token in revoke
    // forms and in the audit log, so the secret never appears in either.
    const std::string token = randomToken();
    const std::string id = randomToken(kTokenIdBytes);
    storage_.addApiToken(StoredApiToken{id, sha256Hex(token), caller.user, label, secondsSinceEpoch()});
    audit_.record(AuditEntry{secondsSinceEpoch(), caller.user, caller.address, "token.create", id, "", label});
    // The page is rendered directly instead of redirecting because a redirect would lose the one
    // chance to show the token.
    return account(caller, 200, "", token);
  }
  if (action == "revoke") {
    const std::string id = formField(form, "id");
    // The revoke is keyed by caller.user, so an id belonging to another user's token fails and
    // gets a 404 like an unknown id.
    if (!storage_.revokeApiToken(caller.user, id)) return account(caller, 404, "You have no such token.", "");
    audit_.record(AuditEntry{secondsSinceEpoch(), caller.user, caller.address, "token.revoke", id, "", ""});
    return seeOther(std::string(kAccountPath));
  }
  return account(caller, 400, "Unknown action.", "");
}

HttpReply AccountPages::users(const Caller& caller, unsigned status, std::string_view message) {
  std::string body =
      signedInLine(caller) + messageHtml(message) + "<table><tr><th>User</th><th>Role</th><th></th></tr>\n";
  for (const StoredUser& user : users_.list()) {
    // A stored role number that is not known is shown as Viewer in the select.
    const Role role = roleFromNumber(user.role).value_or(Role::Viewer);
    // Both forms in the row send the same hidden name field.
    const std::string name = "<input type=\"hidden\" name=\"name\" value=\"" + escapeHtml(user.name) + "\">";
    body += "<tr><td>" + escapeHtml(user.name) + "</td><td>" +
            postForm(kUsersPath, caller.csrfToken,
                     "<input type=\"hidden\" name=\"action\" value=\"role\">" + name + roleChoice(role) +
                         " <button type=\"submit\">Set role</button>") +
            "</td><td>" +
            postForm(kUsersPath, caller.csrfToken,
                     "<input type=\"hidden\" name=\"action\" value=\"remove\">" + name +
                         "<button type=\"submit\">Remove</button>") +
            "</td></tr>\n";
  }
  body += "</table>\n<h2>Add a user</h2>\n" +
          postForm(kUsersPath, caller.csrfToken,
                   "<input type=\"hidden\" name=\"action\" value=\"add\"><p><label>User name <input name=\"name\" "
                   "required></label></p><p><label>Role " +
                       roleChoice(Role::Viewer) +
                       "</label></p><p><label>Password <input type=\"password\" name=\"password\" "
                       "autocomplete=\"new-password\" required></label></p><p><button type=\"submit\">Add "
                       "user</button></p>");
  return consolePage(status, "Users", body);
}

HttpReply AccountPages::usersPost(const Caller& caller, const FormFields& form) {
  const std::string action = formField(form, "action");
  const std::string name = formField(form, "name");
  // nullopt when the field is missing or unknown. Only add and role need a role; remove ignores
  // it.
  const auto role = parseRole(formField(form, "role"));
  std::string problem;
  if (action == "add")
    problem = role ? users_.add(name, *role, formField(form, "password"), caller) : "Choose a role.";
  else if (action == "role")
    problem = role ? users_.setRole(name, *role, caller) : "Choose a role.";
  else if (action == "remove")
    problem = name == caller.user ? "You cannot remove your own account." : users_.remove(name, caller);
  else
    problem = "Unknown action.";
  // An empty problem means success. Any message renders the list again with 400 and no redirect.
  if (!problem.empty()) return users(caller, 400, problem);
  return seeOther(std::string(kUsersPath));
}

}  // namespace kelto::service
