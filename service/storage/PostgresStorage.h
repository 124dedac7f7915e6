/*
 * Implements Storage on one PostgreSQL database, drawing PgConnection objects from a pool that
 * this object owns. acquire hands a connection out as an owning pointer and release takes it back,
 * while poolMutex_ and poolFree_ coordinate the threads that share idle_ and open_. The private
 * run template gives work a connection and returns whatever the template's definition deduces. The
 * fleet's statements go through the Sql helper on the same connections, and fleet() exposes them
 * as a FleetStore. where() gives the database's location without the password that uri_ may carry.
 */
#pragma once

#include "storage/PgConnection.h"
#include "storage/Storage.h"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace kelto::service {

using StorageLog = std::function<void(const std::string&)>;

// The state of a cluster of instances in one PostgreSQL database: decisions are announced to every instance
// (LISTEN/NOTIFY), and the purge runs on one instance at a time (an advisory lock).
class PostgresStorage final : public Storage {
 public:
  // Connects, and brings the schema up to date under a lock, so instances starting together migrate once.
  // Throws StorageError.
  PostgresStorage(std::string uri, std::size_t maxConnections, StorageLog log);
  // Declared here and defined out of line because sql_ holds the incomplete type Sql, and
  // std::unique_ptr needs Sql complete where the destructor is defined.
  ~PostgresStorage() override;

  void ping() override;
  std::optional<StoragePoolUse> poolUse() override;

  void createSession(const StoredSession& session, const std::string& inventoryBody,
                     const std::string& inventoryEncoding, const std::vector<StoredOffer>& offers) override;
  std::optional<StoredSession> session(const std::string& id, std::int64_t now) override;
  std::vector<StoredOffer> offers(const std::string& id) override;
  std::string inventory(const std::string& id) override;
  bool decide(const std::string& id, SessionState state, const std::vector<int>& selectedOrdinals) override;
  std::vector<std::string> decided(const std::vector<std::string>& ids) override;
  std::unique_ptr<DecisionWatch> watchDecisions(DecisionCallback onDecided) override;
  std::optional<std::size_t> claimHold(const HoldRecord& hold, std::size_t maxPerPeer, std::int64_t now) override;
  void releaseHolds(const std::vector<std::string>& holders) override;
  std::vector<std::string> lostHolds(const std::vector<std::string>& holders) override;

  bool addFeedback(const StoredFeedback& feedback, std::int64_t now, unsigned maxPerSession) override;
  std::vector<StoredFeedback> feedback(const std::string& sessionId) override;
  void addCrashReport(const StoredCrashReport& report, std::int64_t now, std::uint64_t maxBytes) override;
  std::vector<StoredCrashReport> crashReports() override;

  std::vector<NewPause> addResults(const StoredResultsReport& report, std::int64_t now,
                                   const PausePolicy& policy) override;
  std::vector<StoredInstallResult> results(const std::string& sessionId) override;
  std::vector<PackageStanding> packageStandings() override;
  std::map<std::string, std::string> pausedPackages() override;
  void setPaused(const std::string& package, const std::optional<std::string>& reason, std::int64_t now) override;

  bool addUser(const StoredUser& user) override;
  bool removeUser(const std::string& name) override;
  std::optional<StoredUser> user(const std::string& name) override;
  std::vector<StoredUser> users() override;
  bool setPassword(const std::string& name, const std::string& passwordHash) override;
  bool setRole(const std::string& name, std::int64_t role) override;
  void addConsoleSession(const StoredConsoleSession& session) override;
  std::optional<SignedInSession> useConsoleSession(const std::string& tokenHash, std::int64_t now,
                                                   const SessionLife& life) override;
  void removeConsoleSession(const std::string& tokenHash) override;
  void addApiToken(const StoredApiToken& token) override;
  std::vector<StoredApiToken> apiTokens(const std::string& user) override;
  bool revokeApiToken(const std::string& user, const std::string& id) override;
  std::optional<StoredUser> apiTokenUser(const std::string& tokenHash) override;
  void addLoginFailure(const std::string& key, std::int64_t now) override;
  std::int64_t loginFailuresSince(const std::string& key, std::int64_t since) override;
  void purgeAccounts(std::int64_t now, const SessionLife& life, std::int64_t failuresBefore) override;

  PurgeCounts purge(std::int64_t now, const Retention& retention) override;
  // Dereferences fleet_ without a check, so it is valid only while fleet_ is non-null; the
  // returned reference dies with this storage.
  FleetStore& fleet() override { return *fleet_; }

  // host:port/database, without the password.
  std::string where() const { return where_; }

 private:
  class Sql;  // the fleet's statements on this storage's connections
  // The return type is deduced from the definition, which must be visible wherever run is called;
  // being private, that is only this class's own members.
  template <class Work>
  auto run(Work&& work);
  // Ownership moves out with the pointer; a connection that is dropped instead of being passed to
  // release is destroyed rather than kept in idle_.
  std::unique_ptr<PgConnection> acquire();
  void release(std::unique_ptr<PgConnection> connection);

  std::string uri_;
  std::size_t maxConnections_;
  StorageLog log_;
  std::string where_;
  std::mutex poolMutex_;
  // A std::condition_variable waits only with a std::unique_lock<std::mutex>, and poolMutex_ is
  // the one mutex here, so every wait on poolFree_ holds it.
  std::condition_variable poolFree_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
  std::size_t open_ = 0;
  std::unique_ptr<Sql> sql_;
  // Members are destroyed in reverse order: fleet_ first, then sql_, then the idle connections and
  // the mutex, so both helpers go while the pool still exists; keep that order when adding
  // members.
  std::unique_ptr<FleetStore> fleet_;
};

}  // namespace kelto::service
