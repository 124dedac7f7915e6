/*
 * Gives each test a store of its own and removes it afterwards. For SQLite that is a folder in the
 * temporary directory, named from the process id and a counter; for PostgreSQL it is a new
 * database in the cluster whose admin URI comes from the file that the environment variable names.
 * The one-argument constructor opens a Storage handle at once. The two-argument one only writes
 * the schema of the given version with raw SQL and leaves opening to reopen. open adds independent
 * handles on the same data, and the destructor closes the main handle before deleting the folder
 * or dropping the database.
 */
#include "TestStorage.h"

#include "storage/PgConnection.h"
#include "storage/PostgresStorage.h"
#include "storage/Schema.h"
#include "storage/SqliteStorage.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kelto::service {

namespace {

// Only the first line of the file is read, and an empty line is an error.
std::string postgresAdminUri() {
  const char* file = std::getenv("KELTO_TEST_POSTGRES");
  if (!file)
    throw std::runtime_error(
        "KELTO_TEST_POSTGRES is not set: run the test through ctest, which starts "
        "the PostgreSQL cluster it names");
  std::ifstream in(file);
  std::string uri;
  std::getline(in, uri);
  if (uri.empty()) throw std::runtime_error(std::string("no PostgreSQL address in ") + file);
  return uri;
}

// The admin URI names the database "postgres" last; the test's own database replaces it.
std::string databaseUri(const std::string& adminUri, const std::string& database) {
  // Keeps everything up to and including the last '/' and appends the name. A URI with no '/'
  // gives just the name, because npos + 1 wraps to 0.
  return adminUri.substr(0, adminUri.rfind('/') + 1) + database;
}

std::string uniqueName() {
  // The process id keeps concurrent test processes apart, and the atomic counter keeps apart
  // stores created within one process.
  static std::atomic<int> next{0};
  return "kelto_test_" + std::to_string(::getpid()) + "_" + std::to_string(next++);
}

}  // namespace

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// Delegating with -1 skips the schema script entirely; the handle is then opened right away.
TestStorage::TestStorage(Backend backend) : TestStorage(backend, -1) {
  storage_ = open();
}

TestStorage::TestStorage(Backend backend, int schemaVersion) : backend_(backend) {
  if (backend_ == Backend::Sqlite) {
    folder_ = std::filesystem::temp_directory_path() / uniqueName();
    std::filesystem::create_directories(folder_);
  } else {
    adminUri_ = postgresAdminUri();
    database_ = uniqueName();
    // The database is created through the admin connection, because the test's own database does
    // not exist yet to connect to.
    PgConnection(adminUri_, "kelto tests").execScript(("CREATE DATABASE " + database_).c_str());
  }
  if (schemaVersion < 0) return;
  const SqlDialect dialect = backend_ == Backend::Sqlite ? SqlDialect::Sqlite : SqlDialect::Postgres;
  std::string script = backend_ == Backend::Sqlite ? "" : "CREATE TABLE schema_version (version BIGINT NOT NULL);\n";
  for (int version = 1; version <= schemaVersion; ++version)
    for (const SchemaChange& change : schemaChanges(dialect, version)) script += change.sql + ";\n";
  script += backend_ == Backend::Sqlite ? "PRAGMA user_version = " + std::to_string(schemaVersion)
                                        : "INSERT INTO schema_version VALUES (" + std::to_string(schemaVersion) + ")";
  execRaw(script);
}

TestStorage::~TestStorage() {
  // Closes the handle first so that the file or database is no longer in use by it when removed.
  storage_.reset();
  if (backend_ == Backend::Sqlite) {
    std::filesystem::remove_all(folder_);
    return;
  }
  try {
    // WITH (FORCE) ends other open connections, such as handles from open(). A failure is turned
    // into a test failure, since a destructor must not throw.
    PgConnection(adminUri_, "kelto tests").execScript(("DROP DATABASE " + database_ + " WITH (FORCE)").c_str());
  } catch (const StorageError& e) {
    ADD_FAILURE() << "cannot drop " << database_ << ": " << e.message;
  }
}

std::unique_ptr<Storage> TestStorage::open() const {
  if (backend_ == Backend::Sqlite) return std::make_unique<SqliteStorage>(folder_ / "db.sqlite");
  return std::make_unique<PostgresStorage>(databaseUri(adminUri_, database_), 4, [](const std::string&) {});
}

void TestStorage::execRaw(const std::string& sql) const {
  if (backend_ == Backend::Postgres)
    return PgConnection(databaseUri(adminUri_, database_), "kelto tests").execScript(sql.c_str());
  sqlite3* db = nullptr;
  // Runs on both paths: sqlite3_open can return a handle even when it fails, and closing a null
  // handle does nothing.
  const auto close = [&db] { sqlite3_close(db); };
  if (sqlite3_open((folder_ / "db.sqlite").c_str(), &db) != SQLITE_OK) {
    close();
    throw std::runtime_error("cannot open the test's SQLite file");
  }
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The message is copied before sqlite3_free releases SQLite's buffer.
  const std::string message = error ? error : "";
  sqlite3_free(error);
  close();
  if (rc != SQLITE_OK) throw std::runtime_error("SQLite: " + message);
}

void TestStorage::reopen() {
  // The old handle is closed before the new one opens, as across a restart.
  storage_.reset();
  storage_ = open();
}

}  // namespace kelto::service
