#pragma once

// The console's accounts as the storage keeps them: users, login sessions, API tokens and failed logins.

#include <cstdint>
#include <string>

namespace kelto::service {

struct StoredUser {
  std::string name;
  std::int64_t role = 0;     // the console's Role as a number
  std::string passwordHash;  // as the accounts room makes it; never the password
  std::int64_t created = 0;  // seconds since the epoch
};

// A console login. Only the SHA-256 of the cookie's token is kept, so the table alone lets nobody in.
struct StoredConsoleSession {
  std::string tokenHash;
  std::string user;
  std::string csrfToken;
  std::int64_t created = 0;
  std::int64_t lastSeen = 0;
};

// A live session with its user's role as it stands now.
struct SignedInSession {
  std::string user;
  std::int64_t role = 0;
  std::string csrfToken;
};

// How long a console session may live: since it was last used, and since it began.
struct SessionLife {
  std::int64_t idleSeconds = 0;
  std::int64_t absoluteSeconds = 0;
};

struct StoredApiToken {
  std::string id;  // shown on the console to revoke it by
  std::string tokenHash;
  std::string user;
  std::string label;
  std::int64_t created = 0;
};

}  // namespace kelto::service
