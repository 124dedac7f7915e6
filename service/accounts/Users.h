#pragma once

// The console's user accounts as the command line and the users page change them: names checked, passwords
// hashed, every change written to the audit log in the name of whoever made it.

#include "accounts/Caller.h"
#include "accounts/PasswordHash.h"
#include "storage/Storage.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelto::service {

constexpr std::size_t kMinPasswordLength = 8;
constexpr std::size_t kMaxPasswordLength = 1024;
constexpr std::size_t kMaxUserName = 64;

// 1 to 64 of A-Z a-z 0-9 . _ @ -: safe in a log line, a page and a cookie-free URL alike.
bool validUserName(std::string_view name);

// Who the command line acts as in the audit log.
Caller commandLineCaller();

class UserDirectory {
 public:
  UserDirectory(Storage& storage, AuditSink& audit, ScryptCost cost);

  // Each returns an empty text when done, or why it was refused, fit to show to the one who asked.
  std::string add(const std::string& name, Role role, const std::string& password, const Caller& by);
  std::string remove(const std::string& name, const Caller& by);
  std::string setRole(const std::string& name, Role role, const Caller& by);
  std::string setPassword(const std::string& name, const std::string& password, const Caller& by);
  std::vector<StoredUser> list();

 private:
  void record(const Caller& by, const char* action, const std::string& subject, std::string before, std::string after);

  Storage& storage_;
  AuditSink& audit_;
  ScryptCost cost_;
};

// Why a new password is refused; empty when it will do.
std::string passwordProblem(const std::string& password);

}  // namespace kelto::service
