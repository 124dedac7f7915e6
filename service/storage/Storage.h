#pragma once

#include "storage/Accounts.h"
#include "storage/FleetStore.h"
#include "storage/InstallResults.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelto::service {

enum class SessionState { Waiting = 0, Selected = 1, Cancelled = 2 };

struct StoredSession {
  std::string id;
  std::string systemId;
  std::string hostName;
  std::string osVersion;
  std::int64_t created = 0;  // seconds since the epoch
  std::int64_t expires = 0;
  SessionState state = SessionState::Waiting;
};

// One row of the selection page, and what the agent gets when it is chosen.
struct StoredOffer {
  int ordinal = 0;
  std::string device;
  std::string deviceId;
  std::string installedDescription;
  std::string installedProvider;
  std::string installedDate;
  std::string installedVersion;
  int installedRank = -1;  // -1: unknown
  std::string offeredDescription;
  std::string provider;
  std::string date;
  std::string version;
  int rank = 0;
  std::string decoration;  // of the models section the offer comes from; "undecorated" for the plain one
  std::string package;
  std::string url;  // path below the public base URL
  std::int64_t size = 0;
  std::string matchingDeviceId;
  std::string inf;
  bool recommended = false;
  bool selected = false;
};

struct StoredFeedback {
  std::string sessionId;
  int rating = 0;
  std::string comment;
};

struct StoredCrashReport {
  std::string remote;
  std::string contentType;
  std::string body;
};

// How long and how much of the crash reports and feedback is kept; 0 keeps without that limit.
struct Retention {
  std::int64_t maxAgeSeconds = 0;
  std::uint64_t maxBytes = 0;  // crash reports and feedback together; the oldest go first
};

struct PurgeCounts {
  int sessions = 0;
  int crashReports = 0;
  int feedback = 0;
};

// A held kelto.updateDrivers call, as the instances sharing a storage see each other's.
struct HoldRecord {
  std::string sessionId;
  std::string peer;
  std::string holder;        // the instance and its ticket for the call; unique
  std::int64_t expires = 0;  // when its hold time-out answers it at the latest
};

// A connection pool's use at one moment.
struct StoragePoolUse {
  std::size_t inUse = 0;
  std::size_t open = 0;  // in use or idle
  std::size_t max = 0;
};

// Told of a session that any process sharing the storage has decided, or whose held call another call took over;
// an empty id means news may have been missed (the notifications' connection was lost), so everything waited on
// must be looked at again.
using DecisionCallback = std::function<void(const std::string& sessionId)>;

// Stops the decision news when destroyed; the callback is not running and not called any more afterwards.
class DecisionWatch {
 public:
  virtual ~DecisionWatch() = default;
};

// The service's durable state. Every statement takes its values as bound parameters; a session, its inventory and
// its offers are stored in one transaction, and so are a decision and its selected offers. Thread-safe.
class Storage {
 public:
  virtual ~Storage() = default;

  // A cheap statement that reaches the database, for the readiness check; throws StorageError when it cannot.
  virtual void ping() = 0;
  // The connection pool's use, for the metrics; nullopt for a storage without a pool (an embedded database).
  // Lock-free or under the pool's own short lock; never waits for a connection.
  virtual std::optional<StoragePoolUse> poolUse() = 0;

  // The inventory is kept as the agent sent it: its body and content encoding ("deflate" or empty).
  virtual void createSession(const StoredSession& session, const std::string& inventoryBody,
                             const std::string& inventoryEncoding, const std::vector<StoredOffer>& offers) = 0;
  // The session when it exists and has not expired at `now`.
  virtual std::optional<StoredSession> session(const std::string& id, std::int64_t now) = 0;
  virtual std::vector<StoredOffer> offers(const std::string& id) = 0;
  // The inventory's XML text, inflated when it was stored compressed; empty when unknown.
  virtual std::string inventory(const std::string& id) = 0;
  // Records the user's decision once; false when the session was already decided or is unknown.
  virtual bool decide(const std::string& id, SessionState state, const std::vector<int>& selectedOrdinals) = 0;
  // Those of the given sessions that have been decided.
  virtual std::vector<std::string> decided(const std::vector<std::string>& ids) = 0;
  // Decisions taken by other processes on the same storage, from a thread of the storage's own; nullptr when only
  // this process can decide (an embedded database).
  virtual std::unique_ptr<DecisionWatch> watchDecisions(DecisionCallback onDecided) = 0;

  // The calls held by all the instances sharing the storage, so that an address's cap holds across them. Records
  // the hold, replacing an earlier one of the session, unless the peer already holds maxPerPeer (0: no cap) calls
  // for other sessions that have not expired at `now`; then returns how many. An embedded storage serves one
  // process, which counts its own calls: there nothing is recorded and nothing refused. Replacing another holder's
  // record announces the session like a decision, so that instance ends its call.
  virtual std::optional<std::size_t> claimHold(const HoldRecord& hold, std::size_t maxPerPeer, std::int64_t now) = 0;
  virtual void releaseHolds(const std::vector<std::string>& holders) = 0;
  // Those of the given holders whose record is gone: a newer call took the session over, or it ran out. None from
  // an embedded storage, which records no holds.
  virtual std::vector<std::string> lostHolds(const std::vector<std::string>& holders) = 0;

  // Keeps at most maxPerSession (0: any number) for one session; false when it already has them.
  virtual bool addFeedback(const StoredFeedback& feedback, std::int64_t now, unsigned maxPerSession) = 0;
  virtual std::vector<StoredFeedback> feedback(const std::string& sessionId) = 0;
  // Makes room first, so the report and what is kept stay within maxBytes (0: no limit).
  virtual void addCrashReport(const StoredCrashReport& report, std::int64_t now, std::uint64_t maxBytes) = 0;
  virtual std::vector<StoredCrashReport> crashReports() = 0;

  // Stores the report and counts those of its results that name a package, each package and hardware id once per
  // session for its install and once for its rollback; then pauses each counted package the policy says should be,
  // unless it is paused already. One transaction. Returns the packages it paused.
  virtual std::vector<NewPause> addResults(const StoredResultsReport& report, std::int64_t now,
                                           const PausePolicy& policy) = 0;
  // The results of a session's reports, in the order received.
  virtual std::vector<StoredInstallResult> results(const std::string& sessionId) = 0;
  // Every package with reports or a pause, by file name, with its counts by hardware id.
  virtual std::vector<PackageStanding> packageStandings() = 0;
  // The paused packages and why, by file name.
  virtual std::map<std::string, std::string> pausedPackages() = 0;
  // Pauses a package with that reason, or resumes it (nullopt): its recent reports then start afresh, so the
  // reports that paused it do not pause it again. One statement.
  virtual void setPaused(const std::string& package, const std::optional<std::string>& reason, std::int64_t now) = 0;

  // The console's accounts. A user's name is unique; removing a user removes its sessions and API tokens with it
  // (one transaction). Each method is one statement or one transaction.
  // False when a user of that name exists already.
  virtual bool addUser(const StoredUser& user) = 0;
  // False when there is no such user.
  virtual bool removeUser(const std::string& name) = 0;
  virtual std::optional<StoredUser> user(const std::string& name) = 0;
  // By name.
  virtual std::vector<StoredUser> users() = 0;
  // Also ends the user's console sessions, so a changed password locks out whoever knew the old one. False when
  // there is no such user.
  virtual bool setPassword(const std::string& name, const std::string& passwordHash) = 0;
  virtual bool setRole(const std::string& name, std::int64_t role) = 0;

  virtual void addConsoleSession(const StoredConsoleSession& session) = 0;
  // The session of that token hash when it is alive at `now` under `life`, and marks it used; a session found
  // expired is removed. nullopt when unknown or expired.
  virtual std::optional<SignedInSession> useConsoleSession(const std::string& tokenHash, std::int64_t now,
                                                           const SessionLife& life) = 0;
  virtual void removeConsoleSession(const std::string& tokenHash) = 0;

  virtual void addApiToken(const StoredApiToken& token) = 0;
  // The user's tokens, oldest first.
  virtual std::vector<StoredApiToken> apiTokens(const std::string& user) = 0;
  // False when the user has no token of that id.
  virtual bool revokeApiToken(const std::string& user, const std::string& id) = 0;
  // The user a token hash belongs to.
  virtual std::optional<StoredUser> apiTokenUser(const std::string& tokenHash) = 0;

  // Failed logins, each counted under several keys (the address, the account).
  virtual void addLoginFailure(const std::string& key, std::int64_t now) = 0;
  virtual std::int64_t loginFailuresSince(const std::string& key, std::int64_t since) = 0;
  // Removes the console sessions expired at `now` and the failed logins before failuresBefore.
  virtual void purgeAccounts(std::int64_t now, const SessionLife& life, std::int64_t failuresBefore) = 0;

  // Removes sessions (with their inventory and offers) that expired before `now`, and the crash reports
  // and feedback beyond the retention. Where several processes share the storage, one of them purges at a time;
  // the others get zero counts.
  virtual PurgeCounts purge(std::int64_t now, const Retention& retention) = 0;

  // The machines, rings, package states, crash report groups and audit log the console shows; its thread safety
  // and transactions are stated on FleetStore. Machines outlive the purge of their sessions.
  virtual FleetStore& fleet() = 0;
};

// The clock the stored times count in: seconds since the epoch.
std::int64_t secondsSinceEpoch();

// The inventory's XML text from its stored form.
std::string storedInventoryText(const std::string& encoding, const std::string& report);

struct StorageError {
  std::string message;
};

}  // namespace kelto::service
