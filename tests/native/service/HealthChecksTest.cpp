// /readyz's verdict: what it says, how often it asks the storage, and that a stalled database makes no one wait.
#include "catalogue/Catalogue.h"
#include "core/HealthChecks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>

using namespace kelto::service;
using namespace std::chrono_literals;

namespace {

// A storage of which only ping is used: it fails while `down` says so and waits while `stalled` does.
class PingStorage final : public Storage {
 public:
  // Counts the call before taking the lock, then marks that a ping has started so waitEntered can
  // return. It then blocks while stalled and throws StorageError while down, with a detail the
  // test looks for in the log but not in the reply.
  void ping() override {
    ++pings;
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // The predicate is checked under the mutex, so a release that lands before the wait starts
    // still lets the ping through.
    changed.wait(lock, [this] { return !stalled; });
    if (down) throw StorageError{"connection refused by 10.0.0.5:5432"};
  }
  void release() {
    std::lock_guard lock(mutex);
    stalled = false;
    changed.notify_all();
  }
  // Returns once a ping holds the lock, so the next ready() call is certain to overlap it.
  void waitEntered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }

  // pings and down are atomics because the async check reads them on another thread; stalled and
  // entered are guarded by mutex and changed.
  std::atomic<int> pings{0};
  std::atomic<bool> down{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool stalled = false;
  bool entered = false;

  // Apart from ping and poolUse, every override throws, so any other use of the storage fails the
  // test.
  std::optional<StoragePoolUse> poolUse() override { return std::nullopt; }
  void createSession(const StoredSession&, const std::string&, const std::string&,
                     const std::vector<StoredOffer>&) override {
    unused();
  }
  std::optional<StoredSession> session(const std::string&, std::int64_t) override { unused(); }
  std::vector<StoredOffer> offers(const std::string&) override { unused(); }
  std::string inventory(const std::string&) override { unused(); }
  bool decide(const std::string&, SessionState, const std::vector<int>&) override { unused(); }
  std::vector<std::string> decided(const std::vector<std::string>&) override { unused(); }
  std::unique_ptr<DecisionWatch> watchDecisions(DecisionCallback) override { unused(); }
  std::optional<std::size_t> claimHold(const HoldRecord&, std::size_t, std::int64_t) override { unused(); }
  void releaseHolds(const std::vector<std::string>&) override { unused(); }
  std::vector<std::string> lostHolds(const std::vector<std::string>&) override { unused(); }
  bool addFeedback(const StoredFeedback&, std::int64_t, unsigned) override { unused(); }
  std::vector<StoredFeedback> feedback(const std::string&) override { unused(); }
  void addCrashReport(const StoredCrashReport&, std::int64_t, std::uint64_t) override { unused(); }
  std::vector<StoredCrashReport> crashReports() override { unused(); }
  std::vector<NewPause> addResults(const StoredResultsReport&, std::int64_t, const PausePolicy&) override { unused(); }
  std::vector<StoredInstallResult> results(const std::string&) override { unused(); }
  std::vector<PackageStanding> packageStandings() override { unused(); }
  std::map<std::string, std::string> pausedPackages() override { unused(); }
  void setPaused(const std::string&, const std::optional<std::string>&, std::int64_t) override { unused(); }
  PurgeCounts purge(std::int64_t, const Retention&) override { unused(); }
  FleetStore& fleet() override { unused(); }
  bool addUser(const StoredUser&) override { unused(); }
  bool removeUser(const std::string&) override { unused(); }
  std::optional<StoredUser> user(const std::string&) override { unused(); }
  std::vector<StoredUser> users() override { unused(); }
  bool setPassword(const std::string&, const std::string&) override { unused(); }
  bool setRole(const std::string&, std::int64_t) override { unused(); }
  void addConsoleSession(const StoredConsoleSession&) override { unused(); }
  std::optional<SignedInSession> useConsoleSession(const std::string&, std::int64_t, const SessionLife&) override {
    unused();
  }
  void removeConsoleSession(const std::string&) override { unused(); }
  void addApiToken(const StoredApiToken&) override { unused(); }
  std::vector<StoredApiToken> apiTokens(const std::string&) override { unused(); }
  bool revokeApiToken(const std::string&, const std::string&) override { unused(); }
  std::optional<StoredUser> apiTokenUser(const std::string&) override { unused(); }
  void addLoginFailure(const std::string&, std::int64_t) override { unused(); }
  std::int64_t loginFailuresSince(const std::string&, std::int64_t) override { unused(); }
  void purgeAccounts(std::int64_t, const SessionLife&, std::int64_t) override { unused(); }

 private:
  // [[noreturn]] lets the overrides that return values end without a return statement.
  [[noreturn]] static void unused() { throw std::logic_error("not used by the health checks"); }
};

struct Checks {
  // reuse is how long a verdict stands before the storage is pinged again. health is declared
  // last, so everything it is given is constructed before it.
  explicit Checks(std::chrono::milliseconds reuse) : health(storage, catalogue, log, reuse) {}
  PingStorage storage;
  // An empty catalogue counts as loaded; the last test shows that only a null one fails the check.
  CurrentCatalogue catalogue{std::make_shared<const Catalogue>()};
  std::ostringstream logged;
  RequestLog log{logged};
  HealthChecks health;
};

std::pair<unsigned, std::string> asked(HealthChecks& health) {
  const HttpReply reply = health.ready();
  return {reply.status, reply.body};
}

TEST(HealthChecks, ReadyFollowsTheStorageAndOnlyTheLogSaysWhy) {
  // A reuse of 0ms pings on every call, so each change of down is seen at once.
  Checks checks(0ms);
  EXPECT_EQ(asked(checks.health), std::make_pair(200u, std::string("ok\n")));
  checks.storage.down = true;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(asked(checks.health), std::make_pair(503u, std::string("not ready: storage unreachable\n")));
  checks.storage.down = false;
  EXPECT_EQ(asked(checks.health), std::make_pair(200u, std::string("ok\n")));
  // One line per change of verdict, the database's words in the log only.
  const std::string log = checks.logged.str();
  // find and rfind agreeing means the reason is logged once across three failing calls, followed
  // by the database's message. Only a change of verdict is logged, and the reply body never
  // carries that detail.
  EXPECT_EQ(log.find("not ready: storage unreachable: connection refused by 10.0.0.5:5432"),
            log.rfind("not ready: storage unreachable"));
  EXPECT_NE(log.find("ready: storage reachable, catalogue loaded"), std::string::npos) << log;
  // alive is static, so it answers without any storage or catalogue.
  EXPECT_EQ(HealthChecks::alive().body, "ok\n");
}

TEST(HealthChecks, TheStorageIsAskedOncePerInterval) {
  Checks checks(1h);
  // With a one-hour reuse, 50 calls cost a single ping.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(asked(checks.health).first, 200u);
  EXPECT_EQ(checks.storage.pings, 1);
  checks.storage.down = true;  // not seen until the interval is over
  EXPECT_EQ(asked(checks.health).first, 200u);
}

TEST(HealthChecks, AStalledDatabaseMakesNoOtherCheckWait) {
  Checks checks(0ms);
  // A 503 is recorded first, so there is a verdict to return while the next check stalls.
  checks.storage.down = true;
  EXPECT_EQ(asked(checks.health).first, 503u);
  checks.storage.stalled = true;
  // entered is cleared so waitEntered waits for the async check's ping, not the earlier one.
  checks.storage.entered = false;
  checks.storage.down = false;
  // Runs a check on another thread that blocks inside ping until release.
  auto first = std::async(std::launch::async, [&] { return asked(checks.health); });
  checks.storage.waitEntered();
  // The check in progress is not waited for: the last verdict it is.
  EXPECT_EQ(asked(checks.health).first, 503u);
  checks.storage.release();
  // Once released, the stalled check finishes with 200 and stores that verdict, so the following
  // call also answers 200.
  EXPECT_EQ(first.get().first, 200u);
  EXPECT_EQ(asked(checks.health).first, 200u);
}

TEST(HealthChecks, NoCatalogueIsNotReady) {
  Checks checks(0ms);
  // replace(nullptr) leaves no catalogue; the check answers 503 without pinging the storage.
  checks.catalogue.replace(nullptr);
  EXPECT_EQ(asked(checks.health), std::make_pair(503u, std::string("not ready: no catalogue loaded\n")));
  EXPECT_EQ(checks.storage.pings, 0);
}

}  // namespace
