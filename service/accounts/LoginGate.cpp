/*
 * Guards every console and API request. handle strips the query and calls route, which checks the
 * transport first. /api/ requests then go to bearer-token checking; every other request goes
 * through the session cookie and, for methods other than GET and HEAD, the CSRF check, and then on
 * to AccountPages or the ConsoleHandler. A login is bound to a short-lived login cookie that holds
 * the login form's CSRF token. Failed logins are counted per peer address and per account in
 * Storage, and a successful login stores only the sha256 hex of its new session token. handle adds
 * the console headers to every reply, error replies included.
 */
#include "accounts/LoginGate.h"

#include "accounts/ConsoleReplies.h"
#include "accounts/Cookies.h"
#include "accounts/Roles.h"
#include "accounts/Secrets.h"
#include "formats/AsciiText.h"
#include "formats/Escape.h"
#include "formats/Printable.h"
#include "pages/FormData.h"

#include <exception>

namespace kelto::service {

namespace {

constexpr std::string_view kSessionCookie = "kelto_session";
constexpr std::string_view kLoginCookie = "kelto_login";  // the pre-session the login form's CSRF token is bound to
constexpr std::string_view kLoginPath = "/console/login";
constexpr long kLoginFormLife = 60 * 60;
constexpr std::size_t kTokenHexLength = 64;

// Drops the query: "/console/users?x=1" becomes "/console/users".
std::string pathOf(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// What the per-account count of failed logins is kept under; a name no account can have counts as one.
std::string accountKey(const std::string& user) {
  // Every invalid name shares one counter, so made-up names cannot escape the per-account limit.
  return "user " + (validUserName(user) ? user : std::string("(not a user name)"));
}

bool isToken(std::string_view text) {
  // Anything that is not exactly 64 lowercase hex characters is refused before it is hashed or
  // looked up; uppercase hex fails too.
  return text.size() == kTokenHexLength && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

HttpReply plainText(unsigned status, std::string text) {
  HttpReply reply;
  reply.status = status;
  reply.contentType = "text/plain; charset=utf-8";
  reply.body = std::move(text);
  return reply;
}

}  // namespace

bool consoleTransportAllowed(const HttpRequest& request) {
  return request.tls || request.loopback;
}

LoginGate::LoginGate(Storage& storage, AuditSink& audit, ConsoleHandler& console, GateSettings settings,
                     std::function<void(const std::string&)> log)
    : storage_(storage),
      audit_(audit),
      console_(console),
      settings_(settings),
      log_(std::move(log)),
      users_(storage, audit, settings.cost),
      pages_(storage, audit, users_),
      standInHash_(hashPassword(randomToken(16), settings.cost)) {}

bool LoginGate::serves(std::string_view path) {
  // "/consoleX" is not served; only "/console" itself and the two prefixes match.
  return path == "/console" || startsWith(path, "/console/") || startsWith(path, "/api/v1/");
}

HttpReply LoginGate::handle(const HttpRequest& request) {
  HttpReply reply;
  try {
    reply = route(request, pathOf(request.target));
  } catch (const StorageError&) {
    throw;  // the service answers those for every route alike
  } catch (const std::exception& e) {
    // scrypt's memory or the random generator refused: this request fails, the service goes on.
    log_(std::string("console request failed: ") + e.what());
    reply = plainText(503, "The console cannot answer now; try again.\n");
  }
  // Headers are added after both the normal path and the 503 path.
  addConsoleHeaders(reply);
  return reply;
}

void LoginGate::purge(std::int64_t now) {
  // Failed logins older than now minus the window are dropped, along with sessions that are past
  // life.
  storage_.purgeAccounts(now, settings_.life, now - settings_.failureWindow);
}

HttpReply LoginGate::route(const HttpRequest& request, const std::string& path) {
  const bool isApi = startsWith(path, "/api/");
  // The transport check comes before the login form and every API call.
  if (!consoleTransportAllowed(request)) {
    const char* why = "The console is served over HTTPS only.";
    return isApi ? jsonError(403, why) : plainText(403, std::string(why) + "\n");
  }
  if (isApi) return api(request);
  if (path == kLoginPath) {
    if (request.method == "POST") return login(request);
    // A visitor who is already signed in is sent to the console rather than shown a fresh form.
    if (signedIn(request)) return seeOther("/console/");
    return loginForm(request, 200, "");
  }
  const auto caller = signedIn(request);
  if (!caller) return seeOther(std::string(kLoginPath));
  FormFields form;
  // Whatever may change something carries the session's CSRF token, not only a POST.
  if (request.method != "GET" && request.method != "HEAD") {
    form = parseFormData(request.body);
    if (!sameSecret(formField(form, "csrf"), caller->csrfToken))
      return consolePage(403, "Form refused",
                         "<p>This form has expired or did not come from this console. <a href=\"/console/\">Load "
                         "the console again</a>.</p>");
    if (path == "/console/logout" && request.method == "POST") return logout(request);
  }
  // Account pages get the form that was already parsed; the ConsoleHandler gets only the request
  // and the caller.
  if (AccountPages::serves(path)) return pages_.handle(request, path, *caller, form);
  return console_.handle(request, *caller);
}

HttpReply LoginGate::api(const HttpRequest& request) {
  constexpr std::string_view kBearer = "bearer ";
  const std::string_view authorization = request.authorization;
  // The "Bearer " prefix is matched without regard to case. A header shorter than seven bytes
  // fails the compare and leaves the token empty.
  const std::string_view token = equalsIgnoreCase(authorization.substr(0, kBearer.size()), kBearer)
                                     ? authorization.substr(kBearer.size())
                                     : std::string_view();
  const auto user = isToken(token) ? storage_.apiTokenUser(sha256Hex(token)) : std::nullopt;
  // A token whose user has an unknown role number is refused with the same 401 as a bad token.
  const auto role = user ? roleFromNumber(user->role) : std::nullopt;
  if (!role) {
    HttpReply refused = jsonError(401, "an API token is needed: Authorization: Bearer TOKEN");
    refused.headers.emplace_back("WWW-Authenticate", "Bearer");
    return refused;
  }
  // API callers get an empty CSRF token and viaApi set, since they never see forms.
  return console_.handle(request, Caller{user->name, *role, "", request.remote, true});
}

HttpReply LoginGate::loginForm(const HttpRequest& request, unsigned status, std::string_view message) {
  // Every rendering makes a new token. It is sent both as the form's csrf field and as a cookie
  // limited to the login path, and login requires the two to match.
  const std::string formToken = randomToken();
  std::string body;
  if (!message.empty()) body += "<p class=\"error\">" + escapeHtml(message) + "</p>\n";
  body += postForm(kLoginPath, formToken,
                   "<p><label>User name <input name=\"user\" autocomplete=\"username\" required></label></p>"
                   "<p><label>Password <input type=\"password\" name=\"password\" autocomplete=\"current-password\" "
                   "required></label></p><p><button type=\"submit\">Sign in</button></p>");
  HttpReply reply = consolePage(status, "Kelto console: sign in", body);
  reply.headers.emplace_back("Set-Cookie", setCookie(kLoginCookie, formToken, kLoginPath, request.tls, kLoginFormLife));
  return reply;
}

HttpReply LoginGate::login(const HttpRequest& request) {
  const auto form = parseFormData(request.body);
  const std::string user = formField(form, "user");
  const auto formToken = cookieValue(request.cookie, kLoginCookie);
  // Refuses a missing or malformed cookie, and a form token that differs from it.
  if (!formToken || !isToken(*formToken) || !sameSecret(formField(form, "csrf"), *formToken))
    return loginForm(request, 403, "The sign-in form had expired. Please sign in again.");
  // The lockout is checked before any password work, so a refused attempt costs no scrypt and adds
  // no failure. Example: with maxFailures 5, the sixth try within the window is refused.
  if (const auto why = lockedOut(request, user)) {
    record(request, user, "login.refused", printable(user, kMaxUserName));
    log_("login refused for \"" + printable(user, kMaxUserName) + "\" from " + request.remote + ": " + *why);
    return loginForm(request, 429, "Too many failed sign-ins. Try again in a few minutes.");
  }
  // A name that is not valid is never looked up.
  const auto stored = validUserName(user) ? storage_.user(user) : std::nullopt;
  const auto role = stored ? roleFromNumber(stored->role) : std::nullopt;
  bool matches = false;
  try {
    matches = verifyPassword(formField(form, "password"), stored ? stored->passwordHash : standInHash_);
  } catch (const PasswordHashFormatError& e) {
    log_("the stored password hash of user " + user + " cannot be read: " + e.what());
  }
  // A stored user whose role number is unknown also fails here, even if the password matched.
  if (!stored || !role || !matches) {
    loginFailed(request, user, stored ? "wrong password" : "no such user");
    // The same message and status for an unknown user and a wrong password.
    return loginForm(request, 200, "Wrong user name or password.");
  }
  const std::string token = randomToken();
  const std::int64_t now = secondsSinceEpoch();
  // The session keeps the token's hash, the user, its own new CSRF token and two time stamps, both
  // set to now.
  storage_.addConsoleSession(StoredConsoleSession{sha256Hex(token), user, randomToken(), now, now});
  record(request, user, "login", user);
  HttpReply reply = seeOther("/console/");
  reply.headers.emplace_back("Set-Cookie", setCookie(kSessionCookie, token, "/console", request.tls));
  // Max-Age 0 removes the login cookie once it has been used.
  reply.headers.emplace_back("Set-Cookie", setCookie(kLoginCookie, "", kLoginPath, request.tls, 0));
  return reply;
}

HttpReply LoginGate::logout(const HttpRequest& request) {
  const auto token = cookieValue(request.cookie, kSessionCookie);
  // A stored session is removed only for a well-formed token, but the cookie is cleared in every
  // case.
  if (token && isToken(*token)) storage_.removeConsoleSession(sha256Hex(*token));
  HttpReply reply = seeOther(std::string(kLoginPath));
  reply.headers.emplace_back("Set-Cookie", setCookie(kSessionCookie, "", "/console", request.tls, 0));
  return reply;
}

std::optional<Caller> LoginGate::signedIn(const HttpRequest& request) {
  const auto token = cookieValue(request.cookie, kSessionCookie);
  if (!token || !isToken(*token)) return std::nullopt;
  // The session is looked up by hash with the current time and life; nullopt means not signed in.
  const auto session = storage_.useConsoleSession(sha256Hex(*token), secondsSinceEpoch(), settings_.life);
  const auto role = session ? roleFromNumber(session->role) : std::nullopt;
  if (!role) return std::nullopt;
  return Caller{session->user, *role, session->csrfToken, request.remote, false};
}

std::optional<std::string> LoginGate::lockedOut(const HttpRequest& request, const std::string& user) {
  const std::int64_t since = secondsSinceEpoch() - settings_.failureWindow;
  const auto limit = static_cast<std::int64_t>(settings_.maxFailures);
  // Both counts use the same window and limit. The address count is checked first, so its reason
  // is the one reported.
  if (storage_.loginFailuresSince("address " + request.peer, since) >= limit)
    return std::to_string(limit) + " failed logins from its address";
  if (storage_.loginFailuresSince(accountKey(user), since) >= limit)
    return std::to_string(limit) + " failed logins for the account";
  return std::nullopt;
}

void LoginGate::loginFailed(const HttpRequest& request, const std::string& user, const std::string& why) {
  const std::int64_t now = secondsSinceEpoch();
  // Each failure adds to both counters: the peer address and the account key.
  storage_.addLoginFailure("address " + request.peer, now);
  storage_.addLoginFailure(accountKey(user), now);
  record(request, user, "login.failed", printable(user, kMaxUserName));
  log_("login failed for \"" + printable(user, kMaxUserName) + "\" from " + request.remote + ": " + why);
}

void LoginGate::record(const HttpRequest& request, const std::string& user, const char* action,
                       const std::string& subject) {
  // A name that is not valid is recorded with an empty user; callers put its printable form in the
  // subject instead.
  audit_.record(AuditEntry{secondsSinceEpoch(), validUserName(user) ? user : std::string(), request.remote, action,
                           subject, "", ""});
}

}  // namespace kelto::service
