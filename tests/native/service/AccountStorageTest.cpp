// The console's accounts on both back-ends: users, sessions at the edges of their idle and absolute lives, API
// tokens, failed logins, and what removing a user or changing a password takes with it.
#include "TestStorage.h"

#include <gtest/gtest.h>

using namespace kelto::service;

namespace {

// Each test runs once per Backend, so both storages must give the same answers.
class AccountStorage : public ::testing::TestWithParam<Backend> {
 protected:
  // An ASSERT inside a void helper ends only the helper. The failure is still recorded for the
  // test. Every user gets creation time 1000.
  void addUser(const std::string& name, std::int64_t role = 0) {
    ASSERT_TRUE(storage->addUser(StoredUser{name, role, "scrypt$hash-of-" + name, 1000}));
  }
  void addSession(const std::string& hash, const std::string& user, std::int64_t at) {
    // Passes at for both time fields. The CSRF token is derived from the hash, so tests can check
    // which session they got.
    storage->addConsoleSession(StoredConsoleSession{hash, user, "csrf-" + hash, at, at});
  }

  TestStorage storage{GetParam()};
  // Idle 30 and absolute 100, as the session test traces: idle 30 passes and 31 fails, age 100
  // passes and 101 fails.
  const SessionLife life{30, 100};
};

INSTANTIATE_TEST_SUITE_P(Backends, AccountStorage, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

// zoe is added first, yet adam is listed first, so listing is by name. The duplicate add fails and
// leaves zoe's role and hash as they were.
TEST_P(AccountStorage, UsersAreUniqueByNameListedByNameAndChangedInPlace) {
  addUser("zoe", 2);
  addUser("adam");
  EXPECT_FALSE(storage->addUser(StoredUser{"zoe", 0, "other", 2000}));
  const auto users = storage->users();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].name, "adam");
  EXPECT_EQ(users[1].role, 2);
  EXPECT_EQ(users[1].passwordHash, "scrypt$hash-of-zoe");
  EXPECT_TRUE(storage->setRole("adam", 1));
  EXPECT_EQ(storage->user("adam")->role, 1);
  // Changing or removing an unknown user reports false rather than throwing.
  EXPECT_FALSE(storage->setRole("nobody", 1));
  EXPECT_FALSE(storage->setPassword("nobody", "x"));
  EXPECT_FALSE(storage->removeUser("nobody"));
  EXPECT_EQ(storage->user("nobody"), std::nullopt);
}

TEST_P(AccountStorage, ASessionLivesWhileUsedWithinItsIdleTimeAndNoLongerThanItsAbsoluteLife) {
  addUser("ann", 1);
  addSession("h1", "ann", 1000);
  // Created at 1000 and used at 1030: idle exactly 30, so still valid.
  const auto first = storage->useConsoleSession("h1", 1030, life);  // idle exactly as long as allowed
  ASSERT_TRUE(first);
  EXPECT_EQ(first->user, "ann");
  EXPECT_EQ(first->role, 1);
  EXPECT_EQ(first->csrfToken, "csrf-h1");
  // Each use resets the idle clock, so steps of 30 or less stay valid. 1100 is exactly 100 after
  // creation.
  for (std::int64_t at : {1060, 1090, 1100}) EXPECT_TRUE(storage->useConsoleSession("h1", at, life)) << at;
  // 1101 is 101 after creation, beyond the absolute 100, even though idle is only 1.
  EXPECT_FALSE(storage->useConsoleSession("h1", 1101, life)) << "older than the absolute life";
  EXPECT_FALSE(storage->useConsoleSession("h1", 1102, life)) << "and removed";

  addSession("h2", "ann", 2000);
  // 2031 is 31 after the last use at 2000, one beyond the idle limit.
  EXPECT_FALSE(storage->useConsoleSession("h2", 2031, life)) << "idle too long";
  EXPECT_FALSE(storage->useConsoleSession("unknown", 2000, life));
}

TEST_P(AccountStorage, RemovingAUserOrChangingItsPasswordEndsItsSessionsRemovingAlsoItsTokens) {
  addUser("bo");
  addUser("cy");
  addSession("b1", "bo", 1000);
  addSession("c1", "cy", 1000);
  storage->addApiToken(StoredApiToken{"t1", "tokenhash1", "bo", "nightly", 1000});
  // Changing cy's password ends cy's session but leaves bo's token, which is checked next.
  EXPECT_TRUE(storage->setPassword("cy", "scrypt$new"));
  EXPECT_FALSE(storage->useConsoleSession("c1", 1001, life));
  EXPECT_EQ(storage->user("cy")->passwordHash, "scrypt$new");
  ASSERT_TRUE(storage->apiTokenUser("tokenhash1"));
  EXPECT_TRUE(storage->removeUser("bo"));
  EXPECT_FALSE(storage->useConsoleSession("b1", 1001, life));
  EXPECT_FALSE(storage->apiTokenUser("tokenhash1"));
  addUser("bo");  // a new user of the same name gets nothing of the old one's
  EXPECT_TRUE(storage->apiTokens("bo").empty());
}

// Tokens are added out of order. t1, created at 1000, is still listed first.
TEST_P(AccountStorage, ApiTokensAreTheirUsersAndRevokedOnlyByThem) {
  addUser("dee", 2);
  addUser("eve");
  storage->addApiToken(StoredApiToken{"t2", "hash2", "dee", "second", 2000});
  storage->addApiToken(StoredApiToken{"t1", "hash1", "dee", "first", 1000});
  const auto tokens = storage->apiTokens("dee");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].label, "first");
  EXPECT_EQ(tokens[1].tokenHash, "hash2");
  EXPECT_EQ(storage->apiTokenUser("hash1")->role, 2);
  // Revoking needs the owning user: eve cannot revoke dee's token.
  EXPECT_FALSE(storage->revokeApiToken("eve", "t1"));
  EXPECT_TRUE(storage->revokeApiToken("dee", "t1"));
  EXPECT_FALSE(storage->apiTokenUser("hash1"));
  EXPECT_TRUE(storage->apiTokenUser("hash2"));
}

TEST_P(AccountStorage, FailedLoginsAreCountedPerKeySinceATimeAndPurged) {
  for (std::int64_t at : {100, 200, 300}) storage->addLoginFailure("address 10.0.0.1", at);
  storage->addLoginFailure("user ann", 300);
  // The count includes the since time itself: since 200 counts the failures at 200 and 300.
  EXPECT_EQ(storage->loginFailuresSince("address 10.0.0.1", 200), 2);
  EXPECT_EQ(storage->loginFailuresSince("address 10.0.0.1", 0), 3);
  EXPECT_EQ(storage->loginFailuresSince("user ann", 0), 1);
  EXPECT_EQ(storage->loginFailuresSince("user bob", 0), 0);

  addUser("ann");
  addSession("old", "ann", 100);
  addSession("new", "ann", 290);
  // Purging at 300 with cutoff 200 drops the failure at 100, leaving 2. Session old, created at
  // 100, is 200 old, beyond the absolute 100.
  storage->purgeAccounts(300, life, 200);
  EXPECT_EQ(storage->loginFailuresSince("address 10.0.0.1", 0), 2);
  // The generous life and the early time would accept old if it still existed, so false proves it
  // was deleted.
  EXPECT_FALSE(storage->useConsoleSession("old", 100, SessionLife{1000, 1000})) << "purged";
  // new, created at 290, is 10 old and idle 10 at 300, within both limits.
  EXPECT_TRUE(storage->useConsoleSession("new", 300, life));
}

}  // namespace
