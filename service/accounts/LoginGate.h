#pragma once

// The only way into the operators' console and its API: logins, sessions, CSRF tokens, API tokens and the
// transport the console may be reached over. What it lets through goes to a ConsoleHandler with its Caller.

#include "accounts/AccountPages.h"
#include "accounts/Caller.h"
#include "accounts/PasswordHash.h"
#include "http/Exchange.h"
#include "storage/Storage.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelto::service {

struct GateSettings {
  SessionLife life{30 * 60, 12 * 60 * 60};
  unsigned maxFailures = 5;  // per address and per account within failureWindow
  std::int64_t failureWindow = 15 * 60;
  ScryptCost cost;  // of new password hashes
};

// Whether the console may answer this request at all: through TLS, or in plain HTTP from a loopback client only.
bool consoleTransportAllowed(const HttpRequest& request);

// Thread-safe.
class LoginGate {
 public:
  LoginGate(Storage& storage, AuditSink& audit, ConsoleHandler& console, GateSettings settings,
            std::function<void(const std::string&)> log);

  // /console, /console/... and /api/v1/...
  static bool serves(std::string_view path);
  // Every reply carries the console's security headers.
  HttpReply handle(const HttpRequest& request);
  // Forgets expired sessions and failed logins older than the window.
  void purge(std::int64_t now);

 private:
  HttpReply route(const HttpRequest& request, const std::string& path);
  HttpReply api(const HttpRequest& request);
  HttpReply loginForm(const HttpRequest& request, unsigned status, std::string_view message);
  HttpReply login(const HttpRequest& request);
  HttpReply logout(const HttpRequest& request);
  std::optional<Caller> signedIn(const HttpRequest& request);
  // Why this login may not be tried now; nullopt when it may.
  std::optional<std::string> lockedOut(const HttpRequest& request, const std::string& user);
  void loginFailed(const HttpRequest& request, const std::string& user, const std::string& why);
  void record(const HttpRequest& request, const std::string& user, const char* action, const std::string& subject);

  Storage& storage_;
  AuditSink& audit_;
  ConsoleHandler& console_;
  GateSettings settings_;
  std::function<void(const std::string&)> log_;
  UserDirectory users_;
  AccountPages pages_;
  std::string standInHash_;  // checked for a user that does not exist, so the answer takes as long
};

}  // namespace kelto::service
