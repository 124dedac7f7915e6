#include "storage/SqliteStorage.h"

#include "formats/CrashSignature.h"
#include "storage/RetentionQuery.h"
#include "storage/Schema.h"
#include "storage/SqlDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace kelto::service {

namespace {

// Run once per connection by the constructor. The journal size limit is in bytes (8388608 = 8 *
// 1024 * 1024), and foreign key enforcement is a per-connection SQLite setting, so it has to be
// set here on every open.
constexpr const char* kConnectionSettings = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
PRAGMA journal_size_limit = 8388608;
)sql";

// A prepared statement, finalized on scope exit.
class Statement {
 public:
  // A length of -1 makes SQLite read the SQL up to its terminating nul. When prepare fails the
  // constructor throws, so the destructor never runs for that object.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw StorageError{sqlite3_errmsg(db)};
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string such as
  // std::string(kinds[i]) in trimToSize may be destroyed before step runs.
  Statement& bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Binds as a BLOB rather than TEXT, so bytes with embedded nuls or invalid UTF-8 are stored
  // unchanged; used for inventory and crash report bodies.
  Statement& bindBlob(int index, const std::string& bytes) {
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // True while there is a row.
  bool step() {
    // Any result other than a row or done, including SQLITE_BUSY once the busy timeout has run out
    // and constraint violations, becomes a StorageError carrying the connection's message.
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StorageError{sqlite3_errmsg(db_)};
  }
  // Needed before a prepared statement is reused in a loop. sqlite3_clear_bindings sets every
  // parameter back to NULL, so each pass must bind all of its parameters again.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // Reads through sqlite3_column_blob, so TEXT and BLOB values both come back byte for byte,
  // embedded nuls included. A NULL column, or one with no bytes, gives an empty string.
  std::string text(int column) const {
    const auto* p = sqlite3_column_blob(stmt_, column);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }
  // A NULL column reads as 0.
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  // Session::query uses this to decide whether a cell becomes an integer or a string.
  bool isInteger(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER; }
  int columns() const { return sqlite3_column_count(stmt_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown SQLite error";
    sqlite3_free(error);
    throw StorageError{message};
  }
}

// BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at BEGIN instead of at the first write, so a transaction either
  // waits out the busy timeout up front or fails before it has done any work.
  explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
  // Errors are ignored because a destructor must not throw. This also rolls back on a plain early
  // return, as in decide when the session is not waiting.
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // done_ is set only after COMMIT succeeds, so when COMMIT throws the destructor still issues
  // ROLLBACK.
  void commit() {
    exec(db_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// Deletes the oldest crash reports and feedback until the rest fit in budget bytes; returns how many of each went.
std::pair<int, int> trimToSize(sqlite3* db, std::uint64_t budget) {
  // Takes the ids of rows of kKeptNewestFirst whose kind matches and whose running value exceeds
  // the budget; the kind filter keeps each DELETE to its own table's rows.
  const std::string beyond = std::string("SELECT id FROM (") + kKeptNewestFirst + ") WHERE kind = ? AND running > ?";
  int removed[2] = {0, 0};
  const char* kinds[2] = {"crash", "feedback"};
  const char* tables[2] = {"crash_reports", "feedback"};
  for (int i = 0; i < 2; ++i) {
    const std::string sql = std::string("DELETE FROM ") + tables[i] + " WHERE id IN (" + beyond + ")";
    // SQLite integers are signed 64-bit, so the budget is clamped first; a budget of 2^64 - 1, for
    // example, binds as 9223372036854775807.
    Statement(db, sql.c_str())
        .bind(1, std::string(kinds[i]))
        .bind(2, static_cast<std::int64_t>(std::min<std::uint64_t>(budget, std::numeric_limits<std::int64_t>::max())))
        .step();
    // Counts only the rows deleted by this DELETE, the first pass giving crash reports and the
    // second feedback.
    removed[i] = sqlite3_changes(db);
  }
  return {removed[0], removed[1]};
}

// Expects "table.column" and splits it at the first dot. Without a dot, npos + 1 wraps to 0, so
// both halves become the whole string.
bool hasColumn(sqlite3* db, const std::string& tableDotColumn) {
  const auto dot = tableDotColumn.find('.');
  Statement columns(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  return columns.bind(1, tableDotColumn.substr(0, dot)).bind(2, tableDotColumn.substr(dot + 1)).step();
}

// The file's user_version says how much of the schema's history has been applied.
void migrate(sqlite3* db) {
  // The whole migration shares one transaction, so if any step throws, both the schema and
  // user_version stay as they were.
  Transaction tx(db);
  Statement version(db, "PRAGMA user_version");
  version.step();
  const std::int64_t applied = version.integer(0);
  const int known = schemaVersion(SqlDialect::Sqlite);
  // An older build refuses a file migrated by a newer one instead of running against a schema it
  // does not know.
  if (applied > known)
    throw StorageError{"the database has schema version " + std::to_string(applied) + ", newer than the " +
                       std::to_string(known) + " this kelto-service knows; use a newer kelto-service"};
  // Applies every version after the stored one in order; for example, with applied 2 and known 4
  // it runs the changes of versions 3 and 4. A change that adds a column is skipped when the
  // column already exists, so it is not added twice.
  for (int next = static_cast<int>(applied) + 1; next <= known; ++next)
    for (const SchemaChange& change : schemaChanges(SqlDialect::Sqlite, next))
      if (change.addsColumn.empty() || !hasColumn(db, change.addsColumn)) exec(db, change.sql.c_str());
  exec(db, ("PRAGMA user_version = " + std::to_string(known)).c_str());
  tx.commit();
}

// Whether the session has counted the offer this result names already, for its install or for its rollback alike.
bool countedBefore(sqlite3* db, const std::string& sessionId, const StoredInstallResult& result) {
  // Looks for an earlier row with counted = 1 for the same session, package and hardware id whose
  // kind is either of the two that sameCount pairs. Because addResults inserts each row before
  // checking the next, an earlier duplicate in the same report is found too.
  const auto [kindA, kindB] = sameCount(result.kind);
  return Statement(db,
                   "SELECT 1 FROM install_results WHERE session_id = ? AND package = ? AND hardware_id = ? AND "
                   "counted = 1 AND kind IN (?, ?)")
      .bind(1, sessionId)
      .bind(2, result.package)
      .bind(3, result.hardwareId)
      .bind(4, static_cast<std::int64_t>(kindA))
      .bind(5, static_cast<std::int64_t>(kindB))
      .step();
}

// Why the policy pauses the package now; nullopt when it is paused already or its recent results are good enough.
std::optional<std::string> dueToPause(sqlite3* db, const std::string& package, const PausePolicy& policy) {
  // With no pause row, after stays 0, so every counted result for the package is eligible.
  // counts_after is the install_results id after which results count again, moved forward by
  // setPaused when a package is resumed.
  Statement state(db, "SELECT paused, counts_after FROM package_pauses WHERE package = ?");
  std::int64_t after = 0;
  if (state.bind(1, package).step()) {
    if (state.integer(0)) return std::nullopt;
    after = state.integer(1);
  }
  // Takes the newest policy.recent counted results after counts_after and sums three groups of
  // kinds; COALESCE turns the sums over no rows into 0 rather than NULL.
  Statement recent(db,
                   "SELECT COALESCE(SUM(kind IN (1, 2)), 0), COALESCE(SUM(kind = 2), 0), COALESCE(SUM(kind = 3), 0) "
                   "FROM (SELECT kind FROM install_results WHERE package = ? AND counted = 1 AND id > ? "
                   "ORDER BY id DESC LIMIT ?)");
  recent.bind(1, package).bind(2, after).bind(3, std::int64_t{policy.recent}).step();
  return automaticPauseReason(RecentResults{recent.integer(0), recent.integer(1), recent.integer(2)}, policy);
}

}  // namespace

// The fleet's statements, in turn with every other use of the one connection.
class SqliteStorage::Sql final : public SqlDatabase {
 public:
  Sql(sqlite3* db, std::mutex& mutex) : db_(db), mutex_(mutex) {}
  SqlDialect dialect() const override { return SqlDialect::Sqlite; }
  // The lock is taken before BEGIN and released after the Transaction is destroyed, so when work
  // throws, the rollback happens while the mutex is still held and the exception then propagates.
  void transaction(const std::function<void(SqlSession&)>& work) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    Session session(db_);
    work(session);
    tx.commit();
  }

 private:
  class Session final : public SqlSession {
   public:
    explicit Session(sqlite3* db) : db_(db) {}
    // Parameters are bound 1-based in vector order, int64 values as integers and the rest as text.
    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params) override {
      Statement statement(db_, sql.c_str());
      for (std::size_t i = 0; i < params.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        if (const auto* number = std::get_if<std::int64_t>(&params[i]))
          statement.bind(index, *number);
        else
          statement.bind(index, std::get<std::string>(params[i]));
      }
      std::vector<SqlRow> rows;
      while (statement.step()) {
        SqlRow row;
        // Only INTEGER columns become numeric cells; every other storage class, NULL included, is
        // read as bytes, so a NULL becomes an empty string.
        for (int column = 0; column < statement.columns(); ++column) {
          if (statement.isInteger(column))
            row.cells.emplace_back(statement.integer(column));
          else
            row.cells.emplace_back(statement.text(column));
        }
        rows.push_back(std::move(row));
      }
      return rows;
    }
    // Reports the rows changed by the most recent INSERT, UPDATE or DELETE on the connection,
    // which under the mutex is the session's own last statement.
    std::int64_t changed() override { return sqlite3_changes(db_); }

   private:
    sqlite3* db_;
  };

  sqlite3* db_;
  std::mutex& mutex_;
};

SqliteStorage::SqliteStorage(const std::filesystem::path& databaseFile) {
  // FULLMUTEX opens the connection in SQLite's serialized threading mode. sqlite3_open_v2 may hand
  // back a handle even when it fails, so the handle is closed before throwing, and the handle's
  // message is used when there is one.
  if (sqlite3_open_v2(databaseFile.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open database";
    sqlite3_close(db_);
    throw StorageError{databaseFile.string() + ": " + message};
  }
  // Lock waits caused by other connections to the file retry for up to 5000 ms before SQLITE_BUSY
  // is returned.
  sqlite3_busy_timeout(db_, 5000);
  // The destructor does not run when a constructor throws, so this block closes the handle itself.
  // sql_ must exist before fleet_, which is built on it.
  try {
    exec(db_, kConnectionSettings);
    migrate(db_);
    sql_ = std::make_unique<Sql>(db_, mutex_);
    fleet_ = std::make_unique<FleetStore>(*sql_);
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

SqliteStorage::~SqliteStorage() {
  sqlite3_close(db_);
}

// Reads a page of the file, so a file that went away or cannot be read any more fails.
void SqliteStorage::ping() {
  std::lock_guard lock(mutex_);
  Statement(db_, "SELECT 1 FROM sessions LIMIT 1").step();
}

// The single connection has no pool to report.
std::optional<StoragePoolUse> SqliteStorage::poolUse() {
  return std::nullopt;
}

void SqliteStorage::createSession(const StoredSession& s, const std::string& inventoryBody,
                                  const std::string& inventoryEncoding, const std::vector<StoredOffer>& offers) {
  std::lock_guard lock(mutex_);
  // The session, its inventory and all its offers are inserted together or not at all. A session
  // starts in state 0, the state that decide requires.
  Transaction tx(db_);
  Statement(db_,
            "INSERT INTO sessions(id, system_id, host_name, os_version, created, expires, state) VALUES(?,?,?,?,?,?,0)")
      .bind(1, s.id)
      .bind(2, s.systemId)
      .bind(3, s.hostName)
      .bind(4, s.osVersion)
      .bind(5, s.created)
      .bind(6, s.expires)
      .step();
  Statement(db_, "INSERT INTO inventories(session_id, encoding, report) VALUES(?,?,?)")
      .bind(1, s.id)
      .bind(2, inventoryEncoding)
      .bindBlob(3, inventoryBody)
      .step();
  // Prepared once and reused for every offer; after each reset all 21 parameters are bound again.
  Statement insert(
      db_,
      "INSERT INTO offers(session_id, ordinal, device, device_id, installed_description, installed_provider, "
      "installed_date, installed_version, installed_rank, offered_description, provider, date, version, rank, "
      "package, url, size, matching_device_id, inf, recommended, decoration) "
      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  for (const auto& o : offers) {
    insert.bind(1, s.id)
        .bind(2, std::int64_t{o.ordinal})
        .bind(3, o.device)
        .bind(4, o.deviceId)
        .bind(5, o.installedDescription)
        .bind(6, o.installedProvider)
        .bind(7, o.installedDate)
        .bind(8, o.installedVersion)
        .bind(9, std::int64_t{o.installedRank})
        .bind(10, o.offeredDescription)
        .bind(11, o.provider)
        .bind(12, o.date)
        .bind(13, o.version)
        .bind(14, std::int64_t{o.rank})
        .bind(15, o.package)
        .bind(16, o.url)
        .bind(17, o.size)
        .bind(18, o.matchingDeviceId)
        .bind(19, o.inf)
        .bind(20, std::int64_t{o.recommended ? 1 : 0})
        .bind(21, o.decoration);
    insert.step();
    insert.reset();
  }
  tx.commit();
}

std::optional<StoredSession> SqliteStorage::session(const std::string& id, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // The comparison is strict: a session whose expiry equals now is not returned, matching purge,
  // which deletes rows with expires <= now.
  Statement q(db_,
              "SELECT id, system_id, host_name, os_version, created, expires, state FROM sessions WHERE id = ? AND "
              "expires > ?");
  q.bind(1, id).bind(2, now);
  if (!q.step()) return std::nullopt;
  return StoredSession{
      q.text(0), q.text(1), q.text(2), q.text(3), q.integer(4), q.integer(5), static_cast<SessionState>(q.integer(6))};
}

// Does not check that the session exists or has not expired; an unknown id gives an empty vector.
// The selected column is set only by decide.
std::vector<StoredOffer> SqliteStorage::offers(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement q(db_,
              "SELECT ordinal, device, device_id, installed_description, installed_provider, installed_date, "
              "installed_version, "
              "installed_rank, offered_description, provider, date, version, rank, package, url, size, "
              "matching_device_id, inf, "
              "recommended, selected, decoration FROM offers WHERE session_id = ? ORDER BY ordinal");
  q.bind(1, id);
  std::vector<StoredOffer> out;
  while (q.step()) {
    StoredOffer o;
    o.ordinal = static_cast<int>(q.integer(0));
    o.device = q.text(1);
    o.deviceId = q.text(2);
    o.installedDescription = q.text(3);
    o.installedProvider = q.text(4);
    o.installedDate = q.text(5);
    o.installedVersion = q.text(6);
    o.installedRank = static_cast<int>(q.integer(7));
    o.offeredDescription = q.text(8);
    o.provider = q.text(9);
    o.date = q.text(10);
    o.version = q.text(11);
    o.rank = static_cast<int>(q.integer(12));
    o.package = q.text(13);
    o.url = q.text(14);
    o.size = q.integer(15);
    o.matchingDeviceId = q.text(16);
    o.inf = q.text(17);
    o.recommended = q.integer(18) != 0;
    o.selected = q.integer(19) != 0;
    o.decoration = q.text(20);
    out.push_back(std::move(o));
  }
  return out;
}

std::string SqliteStorage::inventory(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement q(db_, "SELECT encoding, report FROM inventories WHERE session_id = ?");
  q.bind(1, id);
  // Gives an empty string when the session has no inventory row.
  if (!q.step()) return {};
  return storedInventoryText(q.text(0), q.text(1));
}

bool SqliteStorage::decide(const std::string& id, SessionState state, const std::vector<int>& selectedOrdinals) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  // The condition state = 0 lets only one decision win. A second call changes no row and returns
  // false, and the Transaction rolls back on that return. The decision time comes from SQLite's
  // clock, not from the caller.
  Statement update(db_, "UPDATE sessions SET state = ?, decided = strftime('%s','now') WHERE id = ? AND state = 0");
  update.bind(1, static_cast<std::int64_t>(state)).bind(2, id).step();
  if (sqlite3_changes(db_) != 1) return false;
  // An ordinal that matches no offer of the session updates nothing and is not reported.
  Statement select(db_, "UPDATE offers SET selected = 1 WHERE session_id = ? AND ordinal = ?");
  for (int ordinal : selectedOrdinals) {
    select.bind(1, id).bind(2, std::int64_t{ordinal});
    select.step();
    select.reset();
  }
  tx.commit();
  return true;
}

std::vector<std::string> SqliteStorage::decided(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  Statement q(db_, "SELECT state FROM sessions WHERE id = ?");
  std::vector<std::string> out;
  for (const auto& id : ids) {
    // Returns, in input order, the ids whose session exists and is no longer Waiting; ids with no
    // session row are left out.
    if (q.bind(1, id).step() && q.integer(0) != static_cast<std::int64_t>(SessionState::Waiting)) out.push_back(id);
    q.reset();
  }
  return out;
}

// The file belongs to this process, so every decision is taken here and wakes its call directly.
std::unique_ptr<DecisionWatch> SqliteStorage::watchDecisions(DecisionCallback) {
  return nullptr;
}

// Holds are not kept by this storage: claimHold gives nullopt, releaseHolds does nothing, and
// lostHolds reports none.
std::optional<std::size_t> SqliteStorage::claimHold(const HoldRecord&, std::size_t, std::int64_t) {
  return std::nullopt;
}

void SqliteStorage::releaseHolds(const std::vector<std::string>&) {}

std::vector<std::string> SqliteStorage::lostHolds(const std::vector<std::string>&) {
  return {};
}

// A maxPerSession of 0 means no limit. Otherwise, for example with a limit of 3, a fourth entry
// for the same session is refused and false is returned.
bool SqliteStorage::addFeedback(const StoredFeedback& f, std::int64_t now, unsigned maxPerSession) {
  std::lock_guard lock(mutex_);
  if (maxPerSession) {
    Statement count(db_, "SELECT COUNT(*) FROM feedback WHERE session_id = ?");
    count.bind(1, f.sessionId).step();
    if (count.integer(0) >= maxPerSession) return false;
  }
  Statement(db_, "INSERT INTO feedback(session_id, rating, comment, received) VALUES(?,?,?,?)")
      .bind(1, f.sessionId)
      .bind(2, std::int64_t{f.rating})
      .bind(3, f.comment)
      .bind(4, now)
      .step();
  return true;
}

std::vector<StoredFeedback> SqliteStorage::feedback(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  Statement q(db_, "SELECT session_id, rating, comment FROM feedback WHERE session_id = ? ORDER BY id");
  q.bind(1, sessionId);
  std::vector<StoredFeedback> out;
  while (q.step()) out.push_back(StoredFeedback{q.text(0), static_cast<int>(q.integer(1)), q.text(2)});
  return out;
}

// Trimming and the insert share one transaction, so old rows are not lost when the insert fails.
void SqliteStorage::addCrashReport(const StoredCrashReport& r, std::int64_t now, std::uint64_t maxBytes) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  // A maxBytes of 0 disables trimming. Otherwise room is made for the incoming report first: with
  // maxBytes 1000 and a report of 300 bytes, the existing rows are trimmed to 700. A report larger
  // than the limit trims to a budget of 0, and feedback is trimmed alongside crash reports.
  if (maxBytes) {
    const std::uint64_t size = r.body.size() + r.remote.size() + r.contentType.size();
    trimToSize(db_, maxBytes > size ? maxBytes - size : 0);
  }
  // The signature and agent version columns are derived from the body at insert time.
  const CrashFacts facts = crashFacts(r.body);
  Statement(db_,
            "INSERT INTO crash_reports(received, remote, content_type, body, signature, agent_version) "
            "VALUES(?,?,?,?,?,?)")
      .bind(1, now)
      .bind(2, r.remote)
      .bind(3, r.contentType)
      .bindBlob(4, r.body)
      .bind(5, facts.signature)
      .bind(6, facts.agentVersion)
      .step();
  tx.commit();
}

// Every stored report, oldest id first, with the body returned as raw bytes.
std::vector<StoredCrashReport> SqliteStorage::crashReports() {
  std::lock_guard lock(mutex_);
  Statement q(db_, "SELECT remote, content_type, body FROM crash_reports ORDER BY id");
  std::vector<StoredCrashReport> out;
  while (q.step()) out.push_back(StoredCrashReport{q.text(0), q.text(1), q.text(2)});
  return out;
}

std::vector<NewPause> SqliteStorage::addResults(const StoredResultsReport& report, std::int64_t now,
                                                const PausePolicy& policy) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Statement(db_,
            "INSERT INTO result_reports(session_id, system_id, received, rollback, restore_point_created, "
            "restore_point_reason) VALUES(?,?,?,?,?,?)")
      .bind(1, report.sessionId)
      .bind(2, report.systemId)
      .bind(3, now)
      .bind(4, std::int64_t{report.rollback ? 1 : 0})
      .bind(5, std::int64_t{report.restorePointCreated ? 1 : 0})
      .bind(6, report.restorePointReason)
      .step();
  // Valid because the mutex keeps every other statement off this connection between the INSERT and
  // this call.
  const std::int64_t reportId = sqlite3_last_insert_rowid(db_);
  Statement insert(db_,
                   "INSERT INTO install_results(report_id, session_id, package, package_url, package_sha256, "
                   "hardware_id, inf_path, outcome, windows_error, restart_needed, reason, device, before_inf_path, "
                   "before_driver_version, before_driver_date, before_provider_name, after_inf_path, "
                   "after_driver_version, after_driver_date, after_provider_name, kind, counted) "
                   "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  Statement count(db_,
                  "INSERT INTO package_counts(package, hardware_id, installs, failures, rollbacks) VALUES(?,?,?,?,?) "
                  "ON CONFLICT(package, hardware_id) DO UPDATE SET installs = installs + excluded.installs, "
                  "failures = failures + excluded.failures, rollbacks = rollbacks + excluded.rollbacks");
  std::vector<std::string> counted;
  for (const StoredInstallResult& r : report.results) {
    // A result is stored even when it does not count, with counted = 0. It counts only when it
    // names a package, has a counted kind, and its session has not already counted the same offer.
    const bool counts =
        !r.package.empty() && r.kind != ResultKind::NotCounted && !countedBefore(db_, report.sessionId, r);
    insert.bind(1, reportId)
        .bind(2, report.sessionId)
        .bind(3, r.package)
        .bind(4, r.packageUrl)
        .bind(5, r.packageSha256)
        .bind(6, r.hardwareId)
        .bind(7, r.infPath)
        .bind(8, r.outcome)
        .bind(9, r.windowsError)
        .bind(10, std::int64_t{r.restartNeeded ? 1 : 0})
        .bind(11, r.reason)
        .bind(12, r.device)
        .bind(13, r.before.infPath)
        .bind(14, r.before.driverVersion)
        .bind(15, r.before.driverDate)
        .bind(16, r.before.providerName)
        .bind(17, r.after.infPath)
        .bind(18, r.after.driverVersion)
        .bind(19, r.after.driverDate)
        .bind(20, r.after.providerName)
        .bind(21, static_cast<std::int64_t>(r.kind))
        .bind(22, std::int64_t{counts ? 1 : 0});
    insert.step();
    insert.reset();
    if (!counts) continue;
    const PackageCounts c = countsOf(r);
    // The upsert adds the result's deltas to the existing row for the package and hardware id, or
    // creates one.
    count.bind(1, r.package).bind(2, r.hardwareId).bind(3, c.installs).bind(4, c.failures).bind(5, c.rollbacks);
    count.step();
    count.reset();
    counted.push_back(r.package);
  }

  std::vector<NewPause> paused;
  // On conflict counts_after is left as it is, so only setPaused moves it.
  Statement pause(
      db_,
      "INSERT INTO package_pauses(package, paused, reason, changed, counts_after) VALUES(?,1,?,?,0) "
      "ON CONFLICT(package) DO UPDATE SET paused = 1, reason = excluded.reason, changed = excluded.changed");
  // Each package counted in this report is checked once, after all of its results are in; only
  // packages that become paused now are returned, with their reasons.
  for (const std::string& package : distinctPackages(std::move(counted))) {
    const auto reason = dueToPause(db_, package, policy);
    if (!reason) continue;
    pause.bind(1, package).bind(2, *reason).bind(3, now);
    pause.step();
    pause.reset();
    paused.push_back(NewPause{package, *reason});
  }
  tx.commit();
  return paused;
}

// Results of the session in insertion order; the counted flag is not read back.
std::vector<StoredInstallResult> SqliteStorage::results(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  Statement q(db_,
              "SELECT package, package_url, package_sha256, hardware_id, inf_path, outcome, windows_error, "
              "restart_needed, reason, device, before_inf_path, before_driver_version, before_driver_date, "
              "before_provider_name, after_inf_path, after_driver_version, after_driver_date, after_provider_name, "
              "kind FROM install_results WHERE session_id = ? ORDER BY id");
  q.bind(1, sessionId);
  std::vector<StoredInstallResult> out;
  while (q.step()) {
    StoredInstallResult r;
    r.package = q.text(0);
    r.packageUrl = q.text(1);
    r.packageSha256 = q.text(2);
    r.hardwareId = q.text(3);
    r.infPath = q.text(4);
    r.outcome = q.text(5);
    r.windowsError = q.integer(6);
    r.restartNeeded = q.integer(7) != 0;
    r.reason = q.text(8);
    r.device = q.text(9);
    r.before = StoredDriverFacts{q.text(10), q.text(11), q.text(12), q.text(13)};
    r.after = StoredDriverFacts{q.text(14), q.text(15), q.text(16), q.text(17)};
    r.kind = static_cast<ResultKind>(q.integer(18));
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<PackageStanding> SqliteStorage::packageStandings() {
  std::lock_guard lock(mutex_);
  // Lists every package that has counts or a pause row. Rows come sorted by package, so one
  // package's rows are adjacent, and a package with only a pause row yields a single row whose
  // hardware_id is NULL.
  Statement q(db_,
              "SELECT p.package, COALESCE(s.paused, 0), COALESCE(s.reason, ''), c.hardware_id, c.installs, "
              "c.failures, c.rollbacks FROM (SELECT package FROM package_counts UNION SELECT package FROM "
              "package_pauses) p LEFT JOIN package_pauses s ON s.package = p.package LEFT JOIN package_counts c ON "
              "c.package = p.package ORDER BY p.package, c.hardware_id");
  std::vector<PackageStanding> out;
  while (q.step()) {
    // A new standing starts whenever the package name changes; its pause fields come from that
    // first row.
    if (out.empty() || out.back().package != q.text(0))
      out.push_back(PackageStanding{q.text(0), q.integer(1) != 0, q.text(2), {}});
    // A NULL hardware_id means no counts, so the standing keeps an empty counts list.
    if (q.isNull(3)) continue;
    out.back().counts.push_back(PackageCounts{q.text(3), q.integer(4), q.integer(5), q.integer(6)});
  }
  return out;
}

std::map<std::string, std::string> SqliteStorage::pausedPackages() {
  std::lock_guard lock(mutex_);
  Statement q(db_, "SELECT package, reason FROM package_pauses WHERE paused = 1");
  std::map<std::string, std::string> out;
  while (q.step()) out.emplace(q.text(0), q.text(1));
  return out;
}

// A reason pauses the package and nullopt resumes it with an empty reason. counts_after is the
// highest install_results id at that moment, or 0 when there are none. Pausing keeps the stored
// counts_after, while resuming moves it forward: resumed when the highest id is 120, the package
// is judged by dueToPause only on results with id above 120.
void SqliteStorage::setPaused(const std::string& package, const std::optional<std::string>& reason, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement(db_,
            "INSERT INTO package_pauses(package, paused, reason, changed, counts_after) "
            "VALUES(?1, ?2, ?3, ?4, (SELECT COALESCE(MAX(id), 0) FROM install_results)) "
            "ON CONFLICT(package) DO UPDATE SET paused = excluded.paused, reason = excluded.reason, "
            "changed = excluded.changed, counts_after = CASE WHEN excluded.paused = 1 THEN counts_after "
            "ELSE excluded.counts_after END")
      .bind(1, package)
      .bind(2, std::int64_t{reason ? 1 : 0})
      .bind(3, reason.value_or(""))
      .bind(4, now)
      .step();
}

PurgeCounts SqliteStorage::purge(std::int64_t now, const Retention& retention) {
  std::lock_guard lock(mutex_);
  // All deletions share one transaction, and the returned counts add up the deletions by age and
  // by size.
  Transaction tx(db_);
  PurgeCounts counts;
  Statement(db_, "DELETE FROM sessions WHERE expires <= ?").bind(1, now).step();
  counts.sessions = sqlite3_changes(db_);
  // A maxAgeSeconds of 0 disables deletion by age. For example, with now 10000 and a limit of
  // 3600, rows received before 6400 go.
  if (retention.maxAgeSeconds) {
    const std::int64_t oldest = now - retention.maxAgeSeconds;
    Statement(db_, "DELETE FROM crash_reports WHERE received < ?").bind(1, oldest).step();
    counts.crashReports = sqlite3_changes(db_);
    Statement(db_, "DELETE FROM feedback WHERE received < ?").bind(1, oldest).step();
    counts.feedback = sqlite3_changes(db_);
  }
  // Trimming by size runs after deletion by age, so it only counts rows that survived it.
  if (retention.maxBytes) {
    const auto [crashReports, feedback] = trimToSize(db_, retention.maxBytes);
    counts.crashReports += crashReports;
    counts.feedback += feedback;
  }
  tx.commit();
  return counts;
}

namespace {

// Expects the columns in the order name, role, password_hash, created, as every user SELECT here
// lists them.
StoredUser userAt(const Statement& row) {
  return StoredUser{row.text(0), row.integer(1), row.text(2), row.integer(3)};
}

}  // namespace

bool SqliteStorage::addUser(const StoredUser& user) {
  std::lock_guard lock(mutex_);
  // An existing name leaves the row untouched and makes the call return false instead of throwing.
  Statement(db_,
            "INSERT INTO console_users(name, role, password_hash, created) VALUES(?, ?, ?, ?) "
            "ON CONFLICT(name) DO NOTHING")
      .bind(1, user.name)
      .bind(2, user.role)
      .bind(3, user.passwordHash)
      .bind(4, user.created)
      .step();
  return sqlite3_changes(db_) > 0;
}

bool SqliteStorage::removeUser(const std::string& name) {
  std::lock_guard lock(mutex_);
  Statement(db_, "DELETE FROM console_users WHERE name = ?").bind(1, name).step();
  return sqlite3_changes(db_) > 0;
}

std::optional<StoredUser> SqliteStorage::user(const std::string& name) {
  std::lock_guard lock(mutex_);
  Statement q(db_, "SELECT name, role, password_hash, created FROM console_users WHERE name = ?");
  if (!q.bind(1, name).step()) return std::nullopt;
  return userAt(q);
}

std::vector<StoredUser> SqliteStorage::users() {
  std::lock_guard lock(mutex_);
  Statement q(db_, "SELECT name, role, password_hash, created FROM console_users ORDER BY name");
  std::vector<StoredUser> out;
  while (q.step()) out.push_back(userAt(q));
  return out;
}

bool SqliteStorage::setPassword(const std::string& name, const std::string& passwordHash) {
  std::lock_guard lock(mutex_);
  // The new password and the deletion of all the user's console sessions commit together. The
  // sessions are deleted even when no user matched.
  Transaction tx(db_);
  Statement(db_, "UPDATE console_users SET password_hash = ? WHERE name = ?")
      .bind(1, passwordHash)
      .bind(2, name)
      .step();
  const bool found = sqlite3_changes(db_) > 0;
  Statement(db_, "DELETE FROM console_sessions WHERE user_name = ?").bind(1, name).step();
  tx.commit();
  return found;
}

bool SqliteStorage::setRole(const std::string& name, std::int64_t role) {
  std::lock_guard lock(mutex_);
  // Signed-in sessions are kept; useConsoleSession reads the role through a join, so a new role
  // takes effect at a session's next use.
  Statement(db_, "UPDATE console_users SET role = ? WHERE name = ?").bind(1, role).bind(2, name).step();
  return sqlite3_changes(db_) > 0;
}

void SqliteStorage::addConsoleSession(const StoredConsoleSession& session) {
  std::lock_guard lock(mutex_);
  Statement(db_,
            "INSERT INTO console_sessions(token_hash, user_name, csrf_token, created, last_seen) "
            "VALUES(?, ?, ?, ?, ?)")
      .bind(1, session.tokenHash)
      .bind(2, session.user)
      .bind(3, session.csrfToken)
      .bind(4, session.created)
      .bind(5, session.lastSeen)
      .step();
}

std::optional<SignedInSession> SqliteStorage::useConsoleSession(const std::string& tokenHash, std::int64_t now,
                                                                const SessionLife& life) {
  std::lock_guard lock(mutex_);
  // The join to console_users means a session whose user no longer exists is not found.
  Statement q(db_,
              "SELECT s.user_name, u.role, s.csrf_token, s.created, s.last_seen FROM console_sessions s "
              "JOIN console_users u ON u.name = s.user_name WHERE s.token_hash = ?");
  if (!q.bind(1, tokenHash).step()) return std::nullopt;
  // Both limits are strict. With an idle limit of 1800 and last_seen 1000, the session is still
  // valid at now 2800 and is deleted at 2801.
  if (now - q.integer(4) > life.idleSeconds || now - q.integer(3) > life.absoluteSeconds) {
    Statement(db_, "DELETE FROM console_sessions WHERE token_hash = ?").bind(1, tokenHash).step();
    return std::nullopt;
  }
  // The values are copied before the UPDATE runs; the session then slides, its idle time counting
  // from now.
  SignedInSession out{q.text(0), q.integer(1), q.text(2)};
  Statement(db_, "UPDATE console_sessions SET last_seen = ? WHERE token_hash = ?")
      .bind(1, now)
      .bind(2, tokenHash)
      .step();
  return out;
}

void SqliteStorage::removeConsoleSession(const std::string& tokenHash) {
  std::lock_guard lock(mutex_);
  Statement(db_, "DELETE FROM console_sessions WHERE token_hash = ?").bind(1, tokenHash).step();
}

void SqliteStorage::addApiToken(const StoredApiToken& token) {
  std::lock_guard lock(mutex_);
  // A duplicate token breaks a table constraint and surfaces as a StorageError thrown by step.
  Statement(db_, "INSERT INTO api_tokens(id, token_hash, user_name, label, created) VALUES(?, ?, ?, ?, ?)")
      .bind(1, token.id)
      .bind(2, token.tokenHash)
      .bind(3, token.user)
      .bind(4, token.label)
      .bind(5, token.created)
      .step();
}

std::vector<StoredApiToken> SqliteStorage::apiTokens(const std::string& user) {
  std::lock_guard lock(mutex_);
  // id breaks ties between tokens created in the same second, so the order stays stable.
  Statement q(db_,
              "SELECT id, token_hash, user_name, label, created FROM api_tokens WHERE user_name = ? "
              "ORDER BY created, id");
  q.bind(1, user);
  std::vector<StoredApiToken> out;
  while (q.step()) out.push_back({q.text(0), q.text(1), q.text(2), q.text(3), q.integer(4)});
  return out;
}

bool SqliteStorage::revokeApiToken(const std::string& user, const std::string& id) {
  std::lock_guard lock(mutex_);
  // Both the user and the id must match, so a token belonging to another user is not deleted, and
  // false is returned.
  Statement(db_, "DELETE FROM api_tokens WHERE user_name = ? AND id = ?").bind(1, user).bind(2, id).step();
  return sqlite3_changes(db_) > 0;
}

std::optional<StoredUser> SqliteStorage::apiTokenUser(const std::string& tokenHash) {
  std::lock_guard lock(mutex_);
  // Resolves through the join, so a token whose user no longer exists gives nullopt.
  Statement q(db_,
              "SELECT u.name, u.role, u.password_hash, u.created FROM api_tokens t "
              "JOIN console_users u ON u.name = t.user_name WHERE t.token_hash = ?");
  if (!q.bind(1, tokenHash).step()) return std::nullopt;
  return userAt(q);
}

void SqliteStorage::addLoginFailure(const std::string& key, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Each failure is its own row, so loginFailuresSince can count them over any window.
  Statement(db_, "INSERT INTO login_failures(subject, failed) VALUES(?, ?)").bind(1, key).bind(2, now).step();
}

std::int64_t SqliteStorage::loginFailuresSince(const std::string& key, std::int64_t since) {
  std::lock_guard lock(mutex_);
  // since is inclusive: a failure recorded exactly at since is counted.
  Statement q(db_, "SELECT COUNT(*) FROM login_failures WHERE subject = ? AND failed >= ?");
  q.bind(1, key).bind(2, since).step();
  return q.integer(0);
}

void SqliteStorage::purgeAccounts(std::int64_t now, const SessionLife& life, std::int64_t failuresBefore) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  // Uses the same bounds as useConsoleSession: last_seen < now - idle is the same test as now -
  // last_seen > idle, so each path removes the same sessions.
  Statement(db_, "DELETE FROM console_sessions WHERE last_seen < ? OR created < ?")
      .bind(1, now - life.idleSeconds)
      .bind(2, now - life.absoluteSeconds)
      .step();
  Statement(db_, "DELETE FROM login_failures WHERE failed < ?").bind(1, failuresBefore).step();
  tx.commit();
}

}  // namespace kelto::service
