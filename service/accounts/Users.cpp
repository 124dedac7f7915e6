/*
 * Keeps user accounts through Storage. Each change method first checks the name or password,
 * hashes any new password with the directory's scrypt cost, and then calls the matching Storage
 * method. It returns an empty text when done, or a message to show. Only after Storage reports
 * success does record write an audit entry naming the acting caller, with the role before and
 * after where there is one.
 */
#include "accounts/Users.h"

#include "accounts/Roles.h"

#include <algorithm>

namespace kelto::service {

bool validUserName(std::string_view name) {
  // "ops.admin@site" passes; "a b" fails on the space, and so does any name longer than 64.
  return !name.empty() && name.size() <= kMaxUserName && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '@' || c == '-';
  });
}

Caller commandLineCaller() {
  // Acts as Admin under a fixed name, with empty text in the two other text fields.
  return Caller{"(command line)", Role::Admin, "", "", false};
}

std::string passwordProblem(const std::string& password) {
  // size() counts bytes, so a character that takes several bytes in UTF-8 counts several times
  // toward both limits.
  if (password.size() < kMinPasswordLength)
    return "a password needs at least " + std::to_string(kMinPasswordLength) + " characters";
  if (password.size() > kMaxPasswordLength)
    return "a password may have at most " + std::to_string(kMaxPasswordLength) + " characters";
  return {};
}

UserDirectory::UserDirectory(Storage& storage, AuditSink& audit, ScryptCost cost)
    : storage_(storage), audit_(audit), cost_(cost) {}

std::string UserDirectory::add(const std::string& name, Role role, const std::string& password, const Caller& by) {
  if (!validUserName(name))
    return "a user name is 1 to " + std::to_string(kMaxUserName) + " letters, digits and . _ @ -";
  if (auto problem = passwordProblem(password); !problem.empty()) return problem;
  // The password is hashed before the insert, so a duplicate name still costs one scrypt run;
  // addUser returning false is reported as an existing user.
  if (!storage_.addUser(
          StoredUser{name, static_cast<std::int64_t>(role), hashPassword(password, cost_), secondsSinceEpoch()}))
    return "there is a user " + name + " already";
  record(by, "user.add", name, "", std::string(roleName(role)));
  return {};
}

std::string UserDirectory::remove(const std::string& name, const Caller& by) {
  // The user is read before removal so its old role can go into the audit entry.
  const auto user = storage_.user(name);
  // The name is repeated in the message only when it passes validUserName; other text is replaced
  // by "of that name".
  if (!user || !storage_.removeUser(name)) return "there is no user " + (validUserName(name) ? name : "of that name");
  // A stored number that no role has leaves the audit's before value empty.
  const auto role = roleFromNumber(user->role);
  record(by, "user.remove", name, role ? std::string(roleName(*role)) : std::string(), "");
  return {};
}

std::string UserDirectory::setRole(const std::string& name, Role role, const Caller& by) {
  const auto user = storage_.user(name);
  if (!user || !storage_.setRole(name, static_cast<std::int64_t>(role)))
    return "there is no user " + (validUserName(name) ? name : "of that name");
  const auto before = roleFromNumber(user->role);
  record(by, "user.role", name, before ? std::string(roleName(*before)) : std::string(), std::string(roleName(role)));
  return {};
}

std::string UserDirectory::setPassword(const std::string& name, const std::string& password, const Caller& by) {
  if (auto problem = passwordProblem(password); !problem.empty()) return problem;
  // Hashing happens before Storage can say that the user does not exist.
  if (!storage_.setPassword(name, hashPassword(password, cost_)))
    return "there is no user " + (validUserName(name) ? name : "of that name");
  record(by, "user.password", name, "", "");
  return {};
}

std::vector<StoredUser> UserDirectory::list() {
  return storage_.users();
}

// Each entry is stamped with the current time and the acting caller's user and address.
void UserDirectory::record(const Caller& by, const char* action, const std::string& subject, std::string before,
                           std::string after) {
  audit_.record(
      AuditEntry{secondsSinceEpoch(), by.user, by.address, action, subject, std::move(before), std::move(after)});
}

}  // namespace kelto::service
