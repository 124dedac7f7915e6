#pragma once

// The console's own account pages: /console/account (who am I, my API tokens) and /console/users (an admin's list
// of users). The gate has checked the caller and, for a POST, its CSRF token.

#include "accounts/Caller.h"
#include "accounts/Users.h"
#include "http/Exchange.h"
#include "storage/Storage.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto::service {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The first field of that name; empty when there is none.
std::string formField(const FormFields& form, std::string_view name);

class AccountPages {
 public:
  AccountPages(Storage& storage, AuditSink& audit, UserDirectory& users);

  static bool serves(std::string_view path);
  HttpReply handle(const HttpRequest& request, const std::string& path, const Caller& caller, const FormFields& form);

 private:
  HttpReply account(const Caller& caller, unsigned status, std::string_view message, std::string_view newToken);
  HttpReply accountPost(const Caller& caller, const FormFields& form);
  HttpReply users(const Caller& caller, unsigned status, std::string_view message);
  HttpReply usersPost(const Caller& caller, const FormFields& form);

  Storage& storage_;
  AuditSink& audit_;
  UserDirectory& users_;
};

}  // namespace kelto::service
