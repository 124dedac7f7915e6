#pragma once

// Who asks the operators' console, and the two interfaces the login gate hands its callers to: the console itself,
// and the audit log every action is written to.

#include "http/Exchange.h"

#include <cstdint>
#include <string>

namespace kelto::service {

// Each role may do all that the ones before it may: a viewer reads; an operator also approves, pauses, promotes and
// moves machines between rings; an admin also manages users.
enum class Role { Viewer = 0, Operator = 1, Admin = 2 };

inline bool mayAct(Role caller, Role needed) {
  return static_cast<int>(caller) >= static_cast<int>(needed);
}

// Known once the gate has checked the login session (or the API token) and, for a form, its CSRF token.
struct Caller {
  std::string user;
  Role role = Role::Viewer;
  std::string csrfToken;  // what every form shown to this caller carries; empty for an API token
  std::string address;    // the client's address, for the audit log
  bool viaApi = false;
};

// Answers /console/... and /api/v1/... once the gate let the request through. Called from the connections' strands
// at once; thread-safe.
class ConsoleHandler {
 public:
  virtual ~ConsoleHandler() = default;
  virtual HttpReply handle(const HttpRequest& request, const Caller& caller) = 0;
};

// One thing a person did through the console, the API or the command line.
struct AuditEntry {
  std::int64_t time = 0;  // seconds since the epoch
  std::string user;       // "(command line)" for kelto-service's own commands
  std::string address;    // empty for the command line
  std::string action;     // e.g. "package.pause", "user.add", "login.failed"
  std::string subject;    // what it was done to: a package, a machine, a user
  std::string before;
  std::string after;
};

// Where actions are written down. Thread-safe; a record is stored before record returns.
class AuditSink {
 public:
  virtual ~AuditSink() = default;
  virtual void record(const AuditEntry& entry) = 0;
};

}  // namespace kelto::service
