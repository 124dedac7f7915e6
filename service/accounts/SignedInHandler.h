#pragma once

#include "accounts/Caller.h"

namespace kelto::service {

// The console's front page while the console itself is not there: who is signed in, with links to the account
// pages, and /api/v1/whoami for scripts. Everything else under the gate is not found.
class SignedInHandler : public ConsoleHandler {
 public:
  HttpReply handle(const HttpRequest& request, const Caller& caller) override;
};

}  // namespace kelto::service
