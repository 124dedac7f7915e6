/*
 * Implements storage on PostgreSQL with a bounded pool of connections. The constructor opens the
 * first connection, migrates the schema under an advisory lock shared by all instances, and parks
 * that connection as idle. The methods that run statements go through run, which borrows a
 * connection via acquire, repeats the work once when the connection died while idle, and gives the
 * connection back via release. Work that must not race across instances takes transaction-scoped
 * advisory locks keyed by a number and a hash of the session or peer. Decisions and hold takeovers
 * are announced with pg_notify, and watchDecisions hears them through PgDecisionListener. The
 * fleet's statements go through the nested Sql adapter.
 */
#include "storage/PostgresStorage.h"

#include "formats/CrashSignature.h"
#include "storage/PgDecisionListener.h"
#include "storage/RetentionQuery.h"
#include "storage/Schema.h"
#include "storage/SqlDatabase.h"

#include <algorithm>
#include <limits>

namespace kelto::service {

namespace {

// Reported to the server for pooled connections. The decision listener connects under a name of
// its own.
constexpr const char* kApplicationName = "kelto-service";
// Advisory lock keys ("KELT" and a number), the same for every instance.
constexpr std::int64_t kMigrationLock = 0x4B454C5400000001;
// Taken with the try form in purge, so a second instance skips purging rather than waiting.
constexpr std::int64_t kPurgeLock = 0x4B454C5400000002;
// Two-key locks (a space apart from the one-key locks above): this number and a hash of the session or address.
constexpr std::int64_t kFeedbackLocks = 0x4B454C54;
// The first key differs per kind of lock, so hold, feedback and result locks never block each
// other even when the hashes of their second keys match.
constexpr std::int64_t kHoldLocks = 0x4B454C55;
constexpr std::int64_t kResultLocks = 0x4B454C56;
// Must match the column list in createSession and the number of values appended for each offer
// there.
constexpr int kOfferColumns = 21;
// 500 offers times 21 columns is 10500 parameters per statement.
constexpr std::size_t kOffersPerInsert = 500;  // a statement takes at most 65535 parameters

// Looks only in the current schema. migrate uses it to skip a change whose column is already
// present.
bool hasColumn(PgConnection& c, const std::string& tableDotColumn) {
  const auto dot = tableDotColumn.find('.');
  return c.exec(
              "SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema() AND "
              "table_name = $1 AND column_name = $2",
              PgParams().text(tableDotColumn.substr(0, dot)).text(tableDotColumn.substr(dot + 1)))
             .rows() > 0;
}

// schema_version records how much of the schema's history has been applied.
void migrate(PgConnection& c) {
  // The whole migration is one transaction. The advisory lock holds back a second starting
  // instance until the first one ends its transaction, so no version is applied twice.
  PgTransaction tx(c);
  c.exec("SELECT pg_advisory_xact_lock($1)", PgParams().integer(kMigrationLock));
  // Created inside the lock, so a brand new database gets the table exactly once.
  c.execScript("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)");
  // An empty table reads as 0, so every change from version 1 up is applied.
  const std::int64_t applied = c.exec("SELECT COALESCE(MAX(version), 0)::BIGINT FROM schema_version").integer(0, 0);
  const int known = schemaVersion(SqlDialect::Postgres);
  // Refuses to work against a schema written by a newer build rather than risk misreading it.
  if (applied > known)
    throw StorageError{"the database has schema version " + std::to_string(applied) + ", newer than the " +
                       std::to_string(known) + " this kelto-service knows; use a newer kelto-service"};
  // Example: applied 3 and known 5 apply versions 4 and then 5, each followed by its own
  // schema_version row. An exception thrown by any step leaves the transaction uncommitted.
  for (int next = static_cast<int>(applied) + 1; next <= known; ++next) {
    for (const SchemaChange& change : schemaChanges(SqlDialect::Postgres, next))
      if (change.addsColumn.empty() || !hasColumn(c, change.addsColumn)) c.execScript(change.sql.c_str());
    c.exec("INSERT INTO schema_version(version) VALUES($1)", PgParams().integer(next));
  }
  tx.commit();
}

// Deletes the crash reports and then the feedback rows that the kept-newest-first query lists with
// a running value above the budget, and returns how many of each it deleted.
std::pair<int, int> trimToSize(PgConnection& c, std::uint64_t budget) {
  const std::string beyond =
      std::string("SELECT id FROM (") + kKeptNewestFirst + ") k WHERE kind = $1 AND running > $2";
  // The budget is sent as a bigint, so it is clamped: a budget of UINT64_MAX is sent as INT64_MAX.
  const auto limit =
      static_cast<std::int64_t>(std::min<std::uint64_t>(budget, std::numeric_limits<std::int64_t>::max()));
  const int crash = c.exec(("DELETE FROM crash_reports WHERE id IN (" + beyond + ")").c_str(),
                           PgParams().text("crash").integer(limit))
                        .affected();
  const int feedback =
      c.exec(("DELETE FROM feedback WHERE id IN (" + beyond + ")").c_str(), PgParams().text("feedback").integer(limit))
          .affected();
  return {crash, feedback};
}

// Whether the session has counted the offer this result names already, for its install or for its rollback alike.
bool countedBefore(PgConnection& c, const std::string& sessionId, const StoredInstallResult& result) {
  // sameCount yields the two kinds that count as one, so an offer is counted at most once per
  // session, package and hardware id.
  const auto [kindA, kindB] = sameCount(result.kind);
  return c.exec(
              "SELECT 1 FROM install_results WHERE session_id = $1 AND package = $2 AND hardware_id = $3 "
              "AND counted = 1 AND kind IN ($4, $5)",
              PgParams()
                  .text(sessionId)
                  .text(result.package)
                  .text(result.hardwareId)
                  .integer(static_cast<std::int64_t>(kindA))
                  .integer(static_cast<std::int64_t>(kindB)))
             .rows() > 0;
}

// An automatic pause that is due, with the counts_after value read when the pause was judged.
struct DuePause {
  std::string reason;
  // Compared in the guarded update in addResults, so a resume committed between the read and the
  // write makes the update a no-op.
  std::int64_t countsAfter;  // as read: the pause is recorded only if no resume changed it meanwhile
};

// Why the policy pauses the package now; nullopt when it is paused already or its recent results are good enough.
std::optional<DuePause> dueToPause(PgConnection& c, const std::string& package, const PausePolicy& policy) {
  // A missing row means the package was never paused, and its results are then read from id 0.
  const PgResult state =
      c.exec("SELECT paused, counts_after FROM package_pauses WHERE package = $1", PgParams().text(package));
  // Column 0 is the paused flag, so a package that is already paused is never paused again.
  if (state.rows() && state.integer(0, 0)) return std::nullopt;
  const std::int64_t after = state.rows() ? state.integer(0, 1) : 0;
  // Takes the newest policy.recent counted results with an id above counts_after, then counts
  // those of kind 1 or 2, those of kind 2, and those of kind 3. For example, recent 20 and
  // counts_after 900 look at up to 20 results with ids above 900.
  const PgResult recent = c.exec(
      "SELECT COUNT(*) FILTER (WHERE kind IN (1, 2)), COUNT(*) FILTER (WHERE kind = 2), "
      "COUNT(*) FILTER (WHERE kind = 3) FROM (SELECT kind FROM install_results WHERE package = $1 AND counted = 1 "
      "AND id > $2 ORDER BY id DESC LIMIT $3) r",
      PgParams().text(package).integer(after).integer(policy.recent));
  const auto reason =
      automaticPauseReason(RecentResults{recent.integer(0, 0), recent.integer(0, 1), recent.integer(0, 2)}, policy);
  if (!reason) return std::nullopt;
  return DuePause{*reason, after};
}

}  // namespace

// A maxConnections of 0 is raised to 1. The first connection counts toward open_ before migration,
// and a failed migration throws out of the constructor.
PostgresStorage::PostgresStorage(std::string uri, std::size_t maxConnections, StorageLog log)
    : uri_(std::move(uri)), maxConnections_(std::max<std::size_t>(1, maxConnections)), log_(std::move(log)) {
  auto first = std::make_unique<PgConnection>(uri_, kApplicationName);
  open_ = 1;
  where_ = first->where();
  migrate(*first);
  idle_.push_back(std::move(first));
  // sql_ and fleet_ are built only after the schema is current, and FleetStore runs its statements
  // through sql_.
  sql_ = std::make_unique<Sql>(*this);
  fleet_ = std::make_unique<FleetStore>(*sql_);
}

// Blocks until there is an idle connection or room to open another. The most recently released
// connection is reused first.
std::unique_ptr<PgConnection> PostgresStorage::acquire() {
  std::unique_lock lock(poolMutex_);
  poolFree_.wait(lock, [this] { return !idle_.empty() || open_ < maxConnections_; });
  if (!idle_.empty()) {
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return connection;
  }
  // The slot is claimed before the lock is dropped, so other callers see it as taken while the
  // slow connect runs outside the lock.
  ++open_;
  lock.unlock();
  try {
    return std::make_unique<PgConnection>(uri_, kApplicationName);
  } catch (...) {
    std::lock_guard relock(poolMutex_);
    --open_;
    poolFree_.notify_one();
    throw;
  }
}

// No health check happens here. A connection that is dead is found out by the retry rule in run
// the next time it is used.
void PostgresStorage::release(std::unique_ptr<PgConnection> connection) {
  std::lock_guard lock(poolMutex_);
  idle_.push_back(std::move(connection));
  poolFree_.notify_one();
}

// Runs work on a connection of the pool. A connection that died while idle fails the first statement it is given;
// then nothing has happened yet, so the work runs once more on a new connection. A failure later in the work is
// the caller's: a transaction may or may not have been committed.
template <class Work>
auto PostgresStorage::run(Work&& work) {
  auto connection = acquire();
  // The guard gives the connection back whether work returns or throws, including after reconnect,
  // so the count of open connections stays right.
  struct Release {
    PostgresStorage& storage;
    std::unique_ptr<PgConnection>& connection;
    ~Release() { storage.release(std::move(connection)); }
  } release{*this, connection};
  // Clears the count, so sent() afterwards counts only the statements this work sent.
  connection->clearSent();
  try {
    return work(*connection);
  } catch (const StorageError&) {
    // The work is repeated only when the connection is now unhealthy and exactly one statement was
    // sent. Example: a transaction whose BEGIN fails on a dead socket is repeated, a failure at
    // its third statement is rethrown, and a server-side error on a healthy connection is
    // rethrown.
    if (connection->healthy() || connection->sent() != 1) throw;
  }
  log_("database connection lost; connecting again to " + where_);
  // Throws StorageError if no new connection can be made, and the guard still returns the
  // connection to the pool.
  connection->reconnect();
  connection->clearSent();
  // The second attempt has no retry, so any failure in it reaches the caller.
  return work(*connection);
}

void PostgresStorage::ping() {
  // Goes through run, so a dead idle connection is replaced rather than reported as an outage.
  run([](PgConnection& c) { c.exec("SELECT 1"); });
}

std::optional<StoragePoolUse> PostgresStorage::poolUse() {
  std::lock_guard lock(poolMutex_);
  // The count in use is every open connection that is not idle.
  return StoragePoolUse{open_ - idle_.size(), open_, maxConnections_};
}

// The fleet's statements, each transaction on a pooled connection.
class PostgresStorage::Sql final : public SqlDatabase {
 public:
  // Adapts the fleet's dialect-neutral statements to pooled PostgreSQL connections.
  explicit Sql(PostgresStorage& storage) : storage_(storage) {}
  SqlDialect dialect() const override { return SqlDialect::Postgres; }
  // Each call is one transaction inside run, so the retry rule in run applies to it. An exception
  // from work propagates before commit.
  void transaction(const std::function<void(SqlSession&)>& work) override {
    storage_.run([&](PgConnection& c) {
      PgTransaction tx(c);
      Session session(c);
      work(session);
      tx.commit();
    });
  }

 private:
  class Session final : public SqlSession {
   public:
    explicit Session(PgConnection& connection) : connection_(connection) {}
    // int64 values are sent as bigint and every other value as text. The statement text is passed
    // through numberedParameters before it is sent.
    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params) override {
      PgParams values;
      for (const SqlValue& value : params) {
        if (const auto* number = std::get_if<std::int64_t>(&value))
          values.integer(*number);
        else
          values.text(std::get<std::string>(value));
      }
      const PgResult result = connection_.exec(numberedParameters(sql).c_str(), values);
      // Overwritten by each query, so changed() reports only the most recent statement.
      changed_ = result.affected();
      std::vector<SqlRow> rows(static_cast<std::size_t>(result.rows()));
      for (int row = 0; row < result.rows(); ++row)
        for (int column = 0; column < result.columns(); ++column) {
          auto& cells = rows[static_cast<std::size_t>(row)].cells;
          // Integer columns become int64 cells, and every other column is read as raw bytes.
          if (result.isInteger(column))
            cells.emplace_back(result.integer(row, column));
          else
            cells.emplace_back(result.bytes(row, column));
        }
      return rows;
    }
    std::int64_t changed() override { return changed_; }

   private:
    PgConnection& connection_;
    std::int64_t changed_ = 0;
  };

  PostgresStorage& storage_;
};

PostgresStorage::~PostgresStorage() = default;

// One transaction, so the session, its inventory and its offers are stored together or not at all.
// New sessions start in state 0, the only state decide accepts.
void PostgresStorage::createSession(const StoredSession& s, const std::string& inventoryBody,
                                    const std::string& inventoryEncoding, const std::vector<StoredOffer>& offers) {
  run([&](PgConnection& c) {
    PgTransaction tx(c);
    c.exec(
        "INSERT INTO sessions(id, system_id, host_name, os_version, created, expires, state) "
        "VALUES($1,$2,$3,$4,$5,$6,0)",
        PgParams()
            .text(s.id)
            .text(s.systemId)
            .text(s.hostName)
            .text(s.osVersion)
            .integer(s.created)
            .integer(s.expires));
    c.exec("INSERT INTO inventories(session_id, encoding, report) VALUES($1,$2,$3)",
           PgParams().text(s.id).text(inventoryEncoding).text(inventoryBody));
    // Many rows a statement: one round trip for a few hundred offers instead of one each.
    for (std::size_t first = 0; first < offers.size(); first += kOffersPerInsert) {
      const std::size_t last = std::min(offers.size(), first + kOffersPerInsert);
      std::string sql =
          "INSERT INTO offers(session_id, ordinal, device, device_id, installed_description, installed_provider, "
          "installed_date, installed_version, installed_rank, offered_description, provider, date, version, rank, "
          "package, url, size, matching_device_id, inf, recommended, decoration) VALUES";
      PgParams params;
      for (std::size_t i = first; i < last; ++i) {
        const StoredOffer& o = offers[i];
        sql += i == first ? "(" : ",(";
        for (int column = 0; column < kOfferColumns; ++column)
          sql += (column ? ",$" : "$") + std::to_string(params.size() + column + 1);
        sql += ")";
        params.text(s.id)
            .integer(o.ordinal)
            .text(o.device)
            .text(o.deviceId)
            .text(o.installedDescription)
            .text(o.installedProvider)
            .text(o.installedDate)
            .text(o.installedVersion)
            .integer(o.installedRank)
            .text(o.offeredDescription)
            .text(o.provider)
            .text(o.date)
            .text(o.version)
            .integer(o.rank)
            .text(o.package)
            .text(o.url)
            .integer(o.size)
            .text(o.matchingDeviceId)
            .text(o.inf)
            .integer(o.recommended ? 1 : 0)
            .text(o.decoration);
      }
      c.exec(sql.c_str(), params);
    }
    tx.commit();
  });
}

// A session whose expires is at or before now reads as absent even before purge deletes it.
std::optional<StoredSession> PostgresStorage::session(const std::string& id, std::int64_t now) {
  return run([&](PgConnection& c) -> std::optional<StoredSession> {
    const PgResult r = c.exec(
        "SELECT id, system_id, host_name, os_version, created, expires, state FROM sessions "
        "WHERE id = $1 AND expires > $2",
        PgParams().text(id).integer(now));
    if (r.rows() == 0) return std::nullopt;
    // The indexes follow the SELECT list; state is cast back from its stored number.
    return StoredSession{r.bytes(0, 0),
                         r.bytes(0, 1),
                         r.bytes(0, 2),
                         r.bytes(0, 3),
                         r.integer(0, 4),
                         r.integer(0, 5),
                         static_cast<SessionState>(r.integer(0, 6))};
  });
}

// Returned in ordinal order. Each index below must match the position of its column in the SELECT
// list.
std::vector<StoredOffer> PostgresStorage::offers(const std::string& id) {
  return run([&](PgConnection& c) {
    const PgResult r = c.exec(
        "SELECT ordinal, device, device_id, installed_description, installed_provider, installed_date, "
        "installed_version, installed_rank, offered_description, provider, date, version, rank, package, url, size, "
        "matching_device_id, inf, recommended, selected, decoration FROM offers WHERE session_id = $1 "
        "ORDER BY ordinal",
        PgParams().text(id));
    std::vector<StoredOffer> out;
    for (int row = 0; row < r.rows(); ++row) {
      StoredOffer o;
      o.ordinal = static_cast<int>(r.integer(row, 0));
      o.device = r.bytes(row, 1);
      o.deviceId = r.bytes(row, 2);
      o.installedDescription = r.bytes(row, 3);
      o.installedProvider = r.bytes(row, 4);
      o.installedDate = r.bytes(row, 5);
      o.installedVersion = r.bytes(row, 6);
      o.installedRank = static_cast<int>(r.integer(row, 7));
      o.offeredDescription = r.bytes(row, 8);
      o.provider = r.bytes(row, 9);
      o.date = r.bytes(row, 10);
      o.version = r.bytes(row, 11);
      o.rank = static_cast<int>(r.integer(row, 12));
      o.package = r.bytes(row, 13);
      o.url = r.bytes(row, 14);
      o.size = r.integer(row, 15);
      o.matchingDeviceId = r.bytes(row, 16);
      o.inf = r.bytes(row, 17);
      o.recommended = r.integer(row, 18) != 0;
      o.selected = r.integer(row, 19) != 0;
      o.decoration = r.bytes(row, 20);
      out.push_back(std::move(o));
    }
    return out;
  });
}

std::string PostgresStorage::inventory(const std::string& id) {
  return run([&](PgConnection& c) {
    const PgResult r = c.exec("SELECT encoding, report FROM inventories WHERE session_id = $1", PgParams().text(id));
    // With no inventory row the result is an empty string. Otherwise the stored encoding and
    // report are handed to storedInventoryText.
    return r.rows() ? storedInventoryText(r.bytes(0, 0), r.bytes(0, 1)) : std::string();
  });
}

// The update matches only while state is 0, so only the first decision for a session takes effect.
// A later call returns false and changes no offers.
bool PostgresStorage::decide(const std::string& id, SessionState state, const std::vector<int>& selectedOrdinals) {
  return run([&](PgConnection& c) {
    PgTransaction tx(c);
    const PgResult updated = c.exec(
        "UPDATE sessions SET state = $1, decided = EXTRACT(EPOCH FROM now())::BIGINT WHERE id = $2 AND state = 0",
        PgParams().integer(static_cast<std::int64_t>(state)).text(id));
    if (updated.affected() != 1) return false;
    std::vector<std::string> ordinals;
    // Ordinals travel as a text array and are cast to bigint[] in SQL. An empty selection matches
    // no offers.
    for (int ordinal : selectedOrdinals) ordinals.push_back(std::to_string(ordinal));
    c.exec("UPDATE offers SET selected = 1 WHERE session_id = $1 AND ordinal = ANY($2::BIGINT[])",
           PgParams().text(id).textArray(ordinals));
    // Delivered when the transaction commits, so whoever hears it sees the decision.
    c.exec("SELECT pg_notify($1, $2)", PgParams().text(kDecisionChannel).text(id));
    tx.commit();
    return true;
  });
}

// An empty list returns without a round trip. The ids already decided come back in no guaranteed
// order.
std::vector<std::string> PostgresStorage::decided(const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  return run([&](PgConnection& c) {
    const PgResult r = c.exec("SELECT id FROM sessions WHERE id = ANY($1) AND state <> 0", PgParams().textArray(ids));
    std::vector<std::string> out;
    for (int row = 0; row < r.rows(); ++row) out.push_back(r.bytes(row, 0));
    return out;
  });
}

// Each watcher has its own connection and thread, outside the pool and its limit.
std::unique_ptr<DecisionWatch> PostgresStorage::watchDecisions(DecisionCallback onDecided) {
  return std::make_unique<PgDecisionListener>(uri_, std::move(onDecided), log_);
}

// Returns nullopt once the hold is written, or the peer's live hold count when that count has
// reached maxPerPeer. A maxPerPeer of 0 skips the count.
std::optional<std::size_t> PostgresStorage::claimHold(const HoldRecord& hold, std::size_t maxPerPeer,
                                                      std::int64_t now) {
  return run([&](PgConnection& c) -> std::optional<std::size_t> {
    PgTransaction tx(c);
    // Calls of one address arriving at several instances at once must not all see room for one more.
    c.exec("SELECT pg_advisory_xact_lock($1::INTEGER, hashtext($2))", PgParams().integer(kHoldLocks).text(hold.peer));
    if (maxPerPeer) {
      // Expired holds and this session's own hold are not counted, so renewing a hold is never
      // refused by the hold itself. Example: a limit of 2 with two live holds for other sessions
      // returns 2 and writes nothing.
      const auto held = static_cast<std::size_t>(
          c.exec("SELECT COUNT(*) FROM holds WHERE peer = $1 AND expires > $2 AND session_id <> $3",
                 PgParams().text(hold.peer).integer(now).text(hold.sessionId))
              .integer(0, 0));
      if (held >= maxPerPeer) return held;
    }
    const PgResult previous =
        c.exec("SELECT holder FROM holds WHERE session_id = $1 FOR UPDATE", PgParams().text(hold.sessionId));
    c.exec(
        "INSERT INTO holds(session_id, peer, holder, expires) VALUES($1,$2,$3,$4) ON CONFLICT (session_id) DO UPDATE "
        "SET peer = EXCLUDED.peer, holder = EXCLUDED.holder, expires = EXCLUDED.expires",
        PgParams().text(hold.sessionId).text(hold.peer).text(hold.holder).integer(hold.expires));
    // The instance that held the session's call hears of it with the commit, and ends that call at once.
    if (previous.rows() && previous.bytes(0, 0) != hold.holder)
      c.exec("SELECT pg_notify($1, $2)", PgParams().text(kDecisionChannel).text(hold.sessionId));
    tx.commit();
    return std::nullopt;
  });
}

// Removes every hold of these holders, whatever its expiry. An empty list returns without a round
// trip.
void PostgresStorage::releaseHolds(const std::vector<std::string>& holders) {
  if (holders.empty()) return;
  run([&](PgConnection& c) { c.exec("DELETE FROM holds WHERE holder = ANY($1)", PgParams().textArray(holders)); });
}

// Returns the holders given that no longer own any hold row, for example because it expired and
// was purged or passed to another holder.
std::vector<std::string> PostgresStorage::lostHolds(const std::vector<std::string>& holders) {
  if (holders.empty()) return {};
  return run([&](PgConnection& c) {
    const PgResult r =
        c.exec("SELECT h FROM unnest($1::TEXT[]) AS h WHERE NOT EXISTS (SELECT 1 FROM holds WHERE holder = h)",
               PgParams().textArray(holders));
    std::vector<std::string> out;
    for (int row = 0; row < r.rows(); ++row) out.push_back(r.bytes(row, 0));
    return out;
  });
}

// A maxPerSession of 0 skips both the lock and the count. Example: a limit of 3 with 3 rows stored
// returns false and inserts nothing.
bool PostgresStorage::addFeedback(const StoredFeedback& f, std::int64_t now, unsigned maxPerSession) {
  return run([&](PgConnection& c) {
    PgTransaction tx(c);
    if (maxPerSession) {
      // Posts to several instances at once must not all see room for one more.
      c.exec("SELECT pg_advisory_xact_lock($1::INTEGER, hashtext($2))",
             PgParams().integer(kFeedbackLocks).text(f.sessionId));
      const std::int64_t count =
          c.exec("SELECT COUNT(*) FROM feedback WHERE session_id = $1", PgParams().text(f.sessionId)).integer(0, 0);
      if (count >= maxPerSession) return false;
    }
    c.exec("INSERT INTO feedback(session_id, rating, comment, received) VALUES($1,$2,$3,$4)",
           PgParams().text(f.sessionId).integer(f.rating).text(f.comment).integer(now));
    tx.commit();
    return true;
  });
}

std::vector<StoredFeedback> PostgresStorage::feedback(const std::string& sessionId) {
  return run([&](PgConnection& c) {
    const PgResult r = c.exec("SELECT session_id, rating, comment FROM feedback WHERE session_id = $1 ORDER BY id",
                              PgParams().text(sessionId));
    std::vector<StoredFeedback> out;
    for (int row = 0; row < r.rows(); ++row)
      out.push_back(StoredFeedback{r.bytes(row, 0), static_cast<int>(r.integer(row, 1)), r.bytes(row, 2)});
    return out;
  });
}

// Makes room before inserting: the budget is maxBytes minus the new report's size, and never below
// 0. Example: maxBytes 1000 and a 300-byte report trim to 700. trimToSize trims feedback as well
// as crash reports.
void PostgresStorage::addCrashReport(const StoredCrashReport& report, std::int64_t now, std::uint64_t maxBytes) {
  run([&](PgConnection& c) {
    PgTransaction tx(c);
    if (maxBytes) {
      const std::uint64_t size = report.body.size() + report.remote.size() + report.contentType.size();
      trimToSize(c, maxBytes > size ? maxBytes - size : 0);
    }
    // The signature and agent version taken from the body are stored in columns of their own
    // beside it.
    const CrashFacts facts = crashFacts(report.body);
    c.exec(
        "INSERT INTO crash_reports(received, remote, content_type, body, signature, agent_version) "
        "VALUES($1,$2,$3,$4,$5,$6)",
        PgParams()
            .integer(now)
            .text(report.remote)
            .text(report.contentType)
            .text(report.body)
            .text(facts.signature)
            .text(facts.agentVersion));
    tx.commit();
  });
}

std::vector<StoredCrashReport> PostgresStorage::crashReports() {
  return run([&](PgConnection& c) {
    // Every stored report, oldest id first.
    const PgResult r = c.exec("SELECT remote, content_type, body FROM crash_reports ORDER BY id");
    std::vector<StoredCrashReport> out;
    for (int row = 0; row < r.rows(); ++row)
      out.push_back(StoredCrashReport{r.bytes(row, 0), r.bytes(row, 1), r.bytes(row, 2)});
    return out;
  });
}

std::vector<NewPause> PostgresStorage::addResults(const StoredResultsReport& report, std::int64_t now,
                                                  const PausePolicy& policy) {
  return run([&](PgConnection& c) {
    PgTransaction tx(c);
    // Two reports of one session at once must not both count an offer.
    c.exec("SELECT pg_advisory_xact_lock($1::INTEGER, hashtext($2))",
           PgParams().integer(kResultLocks).text(report.sessionId));
    // RETURNING gives the new report's id, which ties each install result row to its report.
    const std::int64_t reportId =
        c.exec(
             "INSERT INTO result_reports(session_id, system_id, received, rollback, restore_point_created, "
             "restore_point_reason) VALUES($1,$2,$3,$4,$5,$6) RETURNING id",
             PgParams()
                 .text(report.sessionId)
                 .text(report.systemId)
                 .integer(now)
                 .integer(report.rollback ? 1 : 0)
                 .integer(report.restorePointCreated ? 1 : 0)
                 .text(report.restorePointReason))
            .integer(0, 0);
    std::vector<std::string> counted;
    for (const StoredInstallResult& r : report.results) {
      // A result counts when it names a package, its kind is counted, and the same offer was not
      // counted before for this session. Results that do not count are still stored, with counted
      // 0.
      const bool counts =
          !r.package.empty() && r.kind != ResultKind::NotCounted && !countedBefore(c, report.sessionId, r);
      c.exec(
          "INSERT INTO install_results(report_id, session_id, package, package_url, package_sha256, hardware_id, "
          "inf_path, outcome, windows_error, restart_needed, reason, device, before_inf_path, "
          "before_driver_version, before_driver_date, before_provider_name, after_inf_path, after_driver_version, "
          "after_driver_date, after_provider_name, kind, counted) "
          "VALUES($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16,$17,$18,$19,$20,$21,$22)",
          PgParams()
              .integer(reportId)
              .text(report.sessionId)
              .text(r.package)
              .text(r.packageUrl)
              .text(r.packageSha256)
              .text(r.hardwareId)
              .text(r.infPath)
              .text(r.outcome)
              .integer(r.windowsError)
              .integer(r.restartNeeded ? 1 : 0)
              .text(r.reason)
              .text(r.device)
              .text(r.before.infPath)
              .text(r.before.driverVersion)
              .text(r.before.driverDate)
              .text(r.before.providerName)
              .text(r.after.infPath)
              .text(r.after.driverVersion)
              .text(r.after.driverDate)
              .text(r.after.providerName)
              .integer(static_cast<std::int64_t>(r.kind))
              .integer(counts ? 1 : 0));
      if (!counts) continue;
      const PackageCounts added = countsOf(r);
      // Adds this result's increments to the running totals for its package and hardware id,
      // creating the row on first use.
      c.exec(
          "INSERT INTO package_counts(package, hardware_id, installs, failures, rollbacks) VALUES($1,$2,$3,$4,$5) "
          "ON CONFLICT(package, hardware_id) DO UPDATE SET installs = package_counts.installs + "
          "excluded.installs, failures = package_counts.failures + excluded.failures, rollbacks = "
          "package_counts.rollbacks + excluded.rollbacks",
          PgParams()
              .text(r.package)
              .text(r.hardwareId)
              .integer(added.installs)
              .integer(added.failures)
              .integer(added.rollbacks));
      // The list may repeat a package; distinctPackages below makes each package checked once.
      counted.push_back(r.package);
    }

    std::vector<NewPause> paused;
    for (const std::string& package : distinctPackages(std::move(counted))) {
      const auto due = dueToPause(c, package, policy);
      if (!due) continue;
      // An administrator's resume by another instance meanwhile wins: the reports it set aside do not count.
      const int changed =
          c.exec(
               "INSERT INTO package_pauses(package, paused, reason, changed, counts_after) VALUES($1,1,$2,$3,0) "
               "ON CONFLICT(package) DO UPDATE SET paused = 1, reason = excluded.reason, changed = "
               "excluded.changed WHERE package_pauses.paused = 0 AND package_pauses.counts_after = $4",
               PgParams().text(package).text(due->reason).integer(now).integer(due->countsAfter))
              .affected();
      // affected is 1 when the row was inserted or the guarded update ran, and 0 when its WHERE
      // rejected the update, in which case no pause is reported.
      if (changed) paused.push_back(NewPause{package, due->reason});
    }
    tx.commit();
    return paused;
  });
}

// Every result of the session in id order, with kind cast back from its stored number.
std::vector<StoredInstallResult> PostgresStorage::results(const std::string& sessionId) {
  return run([&](PgConnection& c) {
    const PgResult q = c.exec(
        "SELECT package, package_url, package_sha256, hardware_id, inf_path, outcome, windows_error, restart_needed, "
        "reason, device, before_inf_path, before_driver_version, before_driver_date, before_provider_name, "
        "after_inf_path, after_driver_version, after_driver_date, after_provider_name, kind FROM install_results "
        "WHERE session_id = $1 ORDER BY id",
        PgParams().text(sessionId));
    std::vector<StoredInstallResult> out;
    for (int row = 0; row < q.rows(); ++row) {
      const auto text = [&](int column) { return q.bytes(row, column); };
      StoredInstallResult r;
      r.package = text(0);
      r.packageUrl = text(1);
      r.packageSha256 = text(2);
      r.hardwareId = text(3);
      r.infPath = text(4);
      r.outcome = text(5);
      r.windowsError = q.integer(row, 6);
      r.restartNeeded = q.integer(row, 7) != 0;
      r.reason = text(8);
      r.device = text(9);
      r.before = StoredDriverFacts{text(10), text(11), text(12), text(13)};
      r.after = StoredDriverFacts{text(14), text(15), text(16), text(17)};
      r.kind = static_cast<ResultKind>(q.integer(row, 18));
      out.push_back(std::move(r));
    }
    return out;
  });
}

std::vector<PackageStanding> PostgresStorage::packageStandings() {
  return run([&](PgConnection& c) {
    // The union lists every package that has counts or a pause row. Column 3 is 1 when the package
    // has no counts row, and zero counts and empty texts stand in for missing joins.
    const PgResult q = c.exec(
        "SELECT p.package, COALESCE(s.paused, 0), COALESCE(s.reason, ''::BYTEA), (c.hardware_id IS NULL)::INTEGER, "
        "COALESCE(c.hardware_id, ''::BYTEA), COALESCE(c.installs, 0), COALESCE(c.failures, 0), "
        "COALESCE(c.rollbacks, 0) FROM (SELECT package FROM package_counts UNION SELECT package FROM "
        "package_pauses) p LEFT JOIN package_pauses s ON s.package = p.package LEFT JOIN package_counts c ON "
        "c.package = p.package ORDER BY p.package, c.hardware_id");
    std::vector<PackageStanding> out;
    for (int row = 0; row < q.rows(); ++row) {
      // The rows are sorted by package, so a new standing starts whenever the package changes.
      if (out.empty() || out.back().package != q.bytes(row, 0))
        out.push_back(PackageStanding{q.bytes(row, 0), q.integer(row, 1) != 0, q.bytes(row, 2), {}});
      // A package with a pause row but no counts keeps an empty counts list.
      if (q.integer(row, 3)) continue;
      out.back().counts.push_back(
          PackageCounts{q.bytes(row, 4), q.integer(row, 5), q.integer(row, 6), q.integer(row, 7)});
    }
    return out;
  });
}

// Paused packages mapped to their reasons, in package order.
std::map<std::string, std::string> PostgresStorage::pausedPackages() {
  return run([&](PgConnection& c) {
    const PgResult q = c.exec("SELECT package, reason FROM package_pauses WHERE paused = 1");
    std::map<std::string, std::string> out;
    for (int row = 0; row < q.rows(); ++row) out.emplace(q.bytes(row, 0), q.bytes(row, 1));
    return out;
  });
}

// A reason pauses the package and nullopt resumes it with an empty reason. A new row starts
// counts_after at the highest install_results id. An update keeps counts_after when pausing but
// moves it to the current highest id when resuming: a resume at id 900 makes dueToPause look only
// at ids above 900, and the guarded update in addResults then no longer matches a counts_after
// value read earlier.
void PostgresStorage::setPaused(const std::string& package, const std::optional<std::string>& reason,
                                std::int64_t now) {
  run([&](PgConnection& c) {
    c.exec(
        "INSERT INTO package_pauses(package, paused, reason, changed, counts_after) "
        "VALUES($1, $2, $3, $4, (SELECT COALESCE(MAX(id), 0) FROM install_results)) "
        "ON CONFLICT(package) DO UPDATE SET paused = excluded.paused, reason = excluded.reason, "
        "changed = excluded.changed, counts_after = CASE WHEN excluded.paused = 1 THEN "
        "package_pauses.counts_after ELSE excluded.counts_after END",
        PgParams().text(package).integer(reason ? 1 : 0).text(reason.value_or("")).integer(now));
  });
}

// Returns zero counts at once when another instance holds the purge lock.
PurgeCounts PostgresStorage::purge(std::int64_t now, const Retention& retention) {
  return run([&](PgConnection& c) {
    PgTransaction tx(c);
    PurgeCounts counts;
    if (c.exec("SELECT pg_try_advisory_xact_lock($1)::INTEGER", PgParams().integer(kPurgeLock)).integer(0, 0) == 0)
      return counts;  // another instance is purging
    // Sessions and holds go by their expiry. A maxAgeSeconds or maxBytes of 0 turns off that
    // limit.
    counts.sessions = c.exec("DELETE FROM sessions WHERE expires <= $1", PgParams().integer(now)).affected();
    c.exec("DELETE FROM holds WHERE expires <= $1", PgParams().integer(now));
    if (retention.maxAgeSeconds) {
      // Deleting by age comes first, so the size trim judges only the rows that remain.
      const std::int64_t oldest = now - retention.maxAgeSeconds;
      counts.crashReports =
          c.exec("DELETE FROM crash_reports WHERE received < $1", PgParams().integer(oldest)).affected();
      counts.feedback = c.exec("DELETE FROM feedback WHERE received < $1", PgParams().integer(oldest)).affected();
    }
    if (retention.maxBytes) {
      // The counts from both limits add up, so each total is every row deleted by this purge.
      const auto [crashReports, feedback] = trimToSize(c, retention.maxBytes);
      counts.crashReports += crashReports;
      counts.feedback += feedback;
    }
    tx.commit();
    return counts;
  });
}

namespace {

// Expects the columns name, role, password_hash and created in that order.
StoredUser userAt(const PgResult& q, int row) {
  return StoredUser{q.bytes(row, 0), q.integer(row, 1), q.bytes(row, 2), q.integer(row, 3)};
}

}  // namespace

// A name that is taken returns false without raising an error.
bool PostgresStorage::addUser(const StoredUser& user) {
  return run([&](PgConnection& c) {
    return c.exec(
                "INSERT INTO console_users(name, role, password_hash, created) VALUES($1, $2, $3, $4) "
                "ON CONFLICT(name) DO NOTHING",
                PgParams().text(user.name).integer(user.role).text(user.passwordHash).integer(user.created))
               .affected() > 0;
  });
}

bool PostgresStorage::removeUser(const std::string& name) {
  return run([&](PgConnection& c) {
    return c.exec("DELETE FROM console_users WHERE name = $1", PgParams().text(name)).affected() > 0;
  });
}

std::optional<StoredUser> PostgresStorage::user(const std::string& name) {
  return run([&](PgConnection& c) -> std::optional<StoredUser> {
    const PgResult q =
        c.exec("SELECT name, role, password_hash, created FROM console_users WHERE name = $1", PgParams().text(name));
    if (!q.rows()) return std::nullopt;
    return userAt(q, 0);
  });
}

std::vector<StoredUser> PostgresStorage::users() {
  return run([&](PgConnection& c) {
    const PgResult q = c.exec("SELECT name, role, password_hash, created FROM console_users ORDER BY name");
    std::vector<StoredUser> out;
    for (int row = 0; row < q.rows(); ++row) out.push_back(userAt(q, row));
    return out;
  });
}

// The user's console sessions are deleted in the same transaction, so a password change signs them
// out. The result says whether the user exists; the deletion runs either way.
bool PostgresStorage::setPassword(const std::string& name, const std::string& passwordHash) {
  return run([&](PgConnection& c) {
    PgTransaction tx(c);
    const bool found =
        c.exec("UPDATE console_users SET password_hash = $1 WHERE name = $2", PgParams().text(passwordHash).text(name))
            .affected() > 0;
    c.exec("DELETE FROM console_sessions WHERE user_name = $1", PgParams().text(name));
    tx.commit();
    return found;
  });
}

bool PostgresStorage::setRole(const std::string& name, std::int64_t role) {
  return run([&](PgConnection& c) {
    // Returns false when no user has that name.
    return c.exec("UPDATE console_users SET role = $1 WHERE name = $2", PgParams().integer(role).text(name))
               .affected() > 0;
  });
}

void PostgresStorage::addConsoleSession(const StoredConsoleSession& session) {
  run([&](PgConnection& c) {
    c.exec(
        "INSERT INTO console_sessions(token_hash, user_name, csrf_token, created, last_seen) "
        "VALUES($1, $2, $3, $4, $5)",
        PgParams()
            .text(session.tokenHash)
            .text(session.user)
            .text(session.csrfToken)
            .integer(session.created)
            .integer(session.lastSeen));
  });
}

std::optional<SignedInSession> PostgresStorage::useConsoleSession(const std::string& tokenHash, std::int64_t now,
                                                                  const SessionLife& life) {
  // A session must be within both its idle and its absolute life. Example: idle 1800, last_seen
  // 1000 and now 2900 give 1900, above 1800, so no row is updated.
  return run([&](PgConnection& c) -> std::optional<SignedInSession> {
    // One statement marks a live session used and returns it, so instances sharing the table never race.
    const PgResult q = c.exec(
        "UPDATE console_sessions s SET last_seen = $2 FROM console_users u WHERE u.name = s.user_name AND "
        "s.token_hash = $1 AND $2 - s.last_seen <= $3 AND $2 - s.created <= $4 "
        "RETURNING s.user_name, u.role, s.csrf_token",
        PgParams().text(tokenHash).integer(now).integer(life.idleSeconds).integer(life.absoluteSeconds));
    if (q.rows()) return SignedInSession{q.bytes(0, 0), q.integer(0, 1), q.bytes(0, 2)};
    // A session that is expired, unknown, or whose user is gone is deleted, so its token cannot be
    // used again.
    c.exec("DELETE FROM console_sessions WHERE token_hash = $1", PgParams().text(tokenHash));
    return std::nullopt;
  });
}

void PostgresStorage::removeConsoleSession(const std::string& tokenHash) {
  run([&](PgConnection& c) {
    c.exec("DELETE FROM console_sessions WHERE token_hash = $1", PgParams().text(tokenHash));
  });
}

void PostgresStorage::addApiToken(const StoredApiToken& token) {
  run([&](PgConnection& c) {
    c.exec("INSERT INTO api_tokens(id, token_hash, user_name, label, created) VALUES($1, $2, $3, $4, $5)",
           PgParams().text(token.id).text(token.tokenHash).text(token.user).text(token.label).integer(token.created));
  });
}

std::vector<StoredApiToken> PostgresStorage::apiTokens(const std::string& user) {
  return run([&](PgConnection& c) {
    // Ordered by creation time, with the id breaking ties.
    const PgResult q = c.exec(
        "SELECT id, token_hash, user_name, label, created FROM api_tokens WHERE user_name = $1 ORDER BY created, id",
        PgParams().text(user));
    std::vector<StoredApiToken> out;
    for (int row = 0; row < q.rows(); ++row)
      out.push_back({q.bytes(row, 0), q.bytes(row, 1), q.bytes(row, 2), q.bytes(row, 3), q.integer(row, 4)});
    return out;
  });
}

// Only the owner's token matches, so one user cannot revoke another's token by its id.
bool PostgresStorage::revokeApiToken(const std::string& user, const std::string& id) {
  return run([&](PgConnection& c) {
    return c.exec("DELETE FROM api_tokens WHERE user_name = $1 AND id = $2", PgParams().text(user).text(id))
               .affected() > 0;
  });
}

std::optional<StoredUser> PostgresStorage::apiTokenUser(const std::string& tokenHash) {
  return run([&](PgConnection& c) -> std::optional<StoredUser> {
    // The join to console_users means a token whose user is gone finds nothing.
    const PgResult q = c.exec(
        "SELECT u.name, u.role, u.password_hash, u.created FROM api_tokens t "
        "JOIN console_users u ON u.name = t.user_name WHERE t.token_hash = $1",
        PgParams().text(tokenHash));
    if (!q.rows()) return std::nullopt;
    return userAt(q, 0);
  });
}

void PostgresStorage::addLoginFailure(const std::string& key, std::int64_t now) {
  run([&](PgConnection& c) {
    c.exec("INSERT INTO login_failures(subject, failed) VALUES($1, $2)", PgParams().text(key).integer(now));
  });
}

// Failures at or after since are counted; purgeAccounts deletes older rows.
std::int64_t PostgresStorage::loginFailuresSince(const std::string& key, std::int64_t since) {
  return run([&](PgConnection& c) {
    return c
        .exec("SELECT COUNT(*)::BIGINT FROM login_failures WHERE subject = $1 AND failed >= $2",
              PgParams().text(key).integer(since))
        .integer(0, 0);
  });
}

void PostgresStorage::purgeAccounts(std::int64_t now, const SessionLife& life, std::int64_t failuresBefore) {
  run([&](PgConnection& c) {
    PgTransaction tx(c);
    // Uses the same limits as useConsoleSession: last_seen < now - idle matches exactly when now -
    // last_seen > idle.
    c.exec("DELETE FROM console_sessions WHERE last_seen < $1 OR created < $2",
           PgParams().integer(now - life.idleSeconds).integer(now - life.absoluteSeconds));
    c.exec("DELETE FROM login_failures WHERE failed < $1", PgParams().integer(failuresBefore));
    tx.commit();
  });
}

}  // namespace kelto::service
