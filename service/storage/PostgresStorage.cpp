#include "storage/PostgresStorage.h"

#include "storage/PgDecisionListener.h"
#include "storage/RetentionQuery.h"
#include "storage/Schema.h"

#include <algorithm>
#include <limits>

namespace kelto::service {

namespace {

constexpr const char* kApplicationName = "kelto-service";
// Advisory lock keys ("KELT" and a number), the same for every instance.
constexpr std::int64_t kMigrationLock = 0x4B454C5400000001;
constexpr std::int64_t kPurgeLock = 0x4B454C5400000002;
// Two-key locks (a space apart from the one-key locks above): this number and a hash of the session or address.
constexpr std::int64_t kFeedbackLocks = 0x4B454C54;
constexpr std::int64_t kHoldLocks = 0x4B454C55;
constexpr int kOfferColumns = 21;
constexpr std::size_t kOffersPerInsert = 500;  // a statement takes at most 65535 parameters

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
  PgTransaction tx(c);
  c.exec("SELECT pg_advisory_xact_lock($1)", PgParams().integer(kMigrationLock));
  c.execScript("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)");
  const std::int64_t applied = c.exec("SELECT COALESCE(MAX(version), 0)::BIGINT FROM schema_version").integer(0, 0);
  const int known = schemaVersion(SqlDialect::Postgres);
  if (applied > known)
    throw StorageError{"the database has schema version " + std::to_string(applied) + ", newer than the " +
                       std::to_string(known) + " this kelto-service knows; use a newer kelto-service"};
  for (int next = static_cast<int>(applied) + 1; next <= known; ++next) {
    for (const SchemaChange& change : schemaChanges(SqlDialect::Postgres, next))
      if (change.addsColumn.empty() || !hasColumn(c, change.addsColumn)) c.execScript(change.sql.c_str());
    c.exec("INSERT INTO schema_version(version) VALUES($1)", PgParams().integer(next));
  }
  tx.commit();
}

std::pair<int, int> trimToSize(PgConnection& c, std::uint64_t budget) {
  const std::string beyond =
      std::string("SELECT id FROM (") + kKeptNewestFirst + ") k WHERE kind = $1 AND running > $2";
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

}  // namespace

PostgresStorage::PostgresStorage(std::string uri, std::size_t maxConnections, StorageLog log)
    : uri_(std::move(uri)), maxConnections_(std::max<std::size_t>(1, maxConnections)), log_(std::move(log)) {
  auto first = std::make_unique<PgConnection>(uri_, kApplicationName);
  open_ = 1;
  where_ = first->where();
  migrate(*first);
  idle_.push_back(std::move(first));
}

PostgresStorage::~PostgresStorage() = default;

std::unique_ptr<PgConnection> PostgresStorage::acquire() {
  std::unique_lock lock(poolMutex_);
  poolFree_.wait(lock, [this] { return !idle_.empty() || open_ < maxConnections_; });
  if (!idle_.empty()) {
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return connection;
  }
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
  struct Release {
    PostgresStorage& storage;
    std::unique_ptr<PgConnection>& connection;
    ~Release() { storage.release(std::move(connection)); }
  } release{*this, connection};
  connection->clearSent();
  try {
    return work(*connection);
  } catch (const StorageError&) {
    if (connection->healthy() || connection->sent() != 1) throw;
  }
  log_("database connection lost; connecting again to " + where_);
  connection->reconnect();
  connection->clearSent();
  return work(*connection);
}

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

std::optional<StoredSession> PostgresStorage::session(const std::string& id, std::int64_t now) {
  return run([&](PgConnection& c) -> std::optional<StoredSession> {
    const PgResult r = c.exec(
        "SELECT id, system_id, host_name, os_version, created, expires, state FROM sessions "
        "WHERE id = $1 AND expires > $2",
        PgParams().text(id).integer(now));
    if (r.rows() == 0) return std::nullopt;
    return StoredSession{r.bytes(0, 0),
                         r.bytes(0, 1),
                         r.bytes(0, 2),
                         r.bytes(0, 3),
                         r.integer(0, 4),
                         r.integer(0, 5),
                         static_cast<SessionState>(r.integer(0, 6))};
  });
}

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
    return r.rows() ? storedInventoryText(r.bytes(0, 0), r.bytes(0, 1)) : std::string();
  });
}

bool PostgresStorage::decide(const std::string& id, SessionState state, const std::vector<int>& selectedOrdinals) {
  return run([&](PgConnection& c) {
    PgTransaction tx(c);
    const PgResult updated = c.exec(
        "UPDATE sessions SET state = $1, decided = EXTRACT(EPOCH FROM now())::BIGINT WHERE id = $2 AND state = 0",
        PgParams().integer(static_cast<std::int64_t>(state)).text(id));
    if (updated.affected() != 1) return false;
    std::vector<std::string> ordinals;
    for (int ordinal : selectedOrdinals) ordinals.push_back(std::to_string(ordinal));
    c.exec("UPDATE offers SET selected = 1 WHERE session_id = $1 AND ordinal = ANY($2::BIGINT[])",
           PgParams().text(id).textArray(ordinals));
    // Delivered when the transaction commits, so whoever hears it sees the decision.
    c.exec("SELECT pg_notify($1, $2)", PgParams().text(kDecisionChannel).text(id));
    tx.commit();
    return true;
  });
}

std::vector<std::string> PostgresStorage::decided(const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  return run([&](PgConnection& c) {
    const PgResult r = c.exec("SELECT id FROM sessions WHERE id = ANY($1) AND state <> 0", PgParams().textArray(ids));
    std::vector<std::string> out;
    for (int row = 0; row < r.rows(); ++row) out.push_back(r.bytes(row, 0));
    return out;
  });
}

std::unique_ptr<DecisionWatch> PostgresStorage::watchDecisions(DecisionCallback onDecided) {
  return std::make_unique<PgDecisionListener>(uri_, std::move(onDecided), log_);
}

std::optional<std::size_t> PostgresStorage::claimHold(const HoldRecord& hold, std::size_t maxPerPeer,
                                                      std::int64_t now) {
  return run([&](PgConnection& c) -> std::optional<std::size_t> {
    PgTransaction tx(c);
    // Calls of one address arriving at several instances at once must not all see room for one more.
    c.exec("SELECT pg_advisory_xact_lock($1::INTEGER, hashtext($2))", PgParams().integer(kHoldLocks).text(hold.peer));
    if (maxPerPeer) {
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

void PostgresStorage::releaseHolds(const std::vector<std::string>& holders) {
  if (holders.empty()) return;
  run([&](PgConnection& c) { c.exec("DELETE FROM holds WHERE holder = ANY($1)", PgParams().textArray(holders)); });
}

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

void PostgresStorage::addCrashReport(const StoredCrashReport& report, std::int64_t now, std::uint64_t maxBytes) {
  run([&](PgConnection& c) {
    PgTransaction tx(c);
    if (maxBytes) {
      const std::uint64_t size = report.body.size() + report.remote.size() + report.contentType.size();
      trimToSize(c, maxBytes > size ? maxBytes - size : 0);
    }
    c.exec("INSERT INTO crash_reports(received, remote, content_type, body) VALUES($1,$2,$3,$4)",
           PgParams().integer(now).text(report.remote).text(report.contentType).text(report.body));
    tx.commit();
  });
}

std::vector<StoredCrashReport> PostgresStorage::crashReports() {
  return run([&](PgConnection& c) {
    const PgResult r = c.exec("SELECT remote, content_type, body FROM crash_reports ORDER BY id");
    std::vector<StoredCrashReport> out;
    for (int row = 0; row < r.rows(); ++row)
      out.push_back(StoredCrashReport{r.bytes(row, 0), r.bytes(row, 1), r.bytes(row, 2)});
    return out;
  });
}

PurgeCounts PostgresStorage::purge(std::int64_t now, const Retention& retention) {
  return run([&](PgConnection& c) {
    PgTransaction tx(c);
    PurgeCounts counts;
    if (c.exec("SELECT pg_try_advisory_xact_lock($1)::INTEGER", PgParams().integer(kPurgeLock)).integer(0, 0) == 0)
      return counts;  // another instance is purging
    counts.sessions = c.exec("DELETE FROM sessions WHERE expires <= $1", PgParams().integer(now)).affected();
    c.exec("DELETE FROM holds WHERE expires <= $1", PgParams().integer(now));
    if (retention.maxAgeSeconds) {
      const std::int64_t oldest = now - retention.maxAgeSeconds;
      counts.crashReports =
          c.exec("DELETE FROM crash_reports WHERE received < $1", PgParams().integer(oldest)).affected();
      counts.feedback = c.exec("DELETE FROM feedback WHERE received < $1", PgParams().integer(oldest)).affected();
    }
    if (retention.maxBytes) {
      const auto [crashReports, feedback] = trimToSize(c, retention.maxBytes);
      counts.crashReports += crashReports;
      counts.feedback += feedback;
    }
    tx.commit();
    return counts;
  });
}

}  // namespace kelto::service
