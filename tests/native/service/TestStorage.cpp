#include "TestStorage.h"

#include "storage/PgConnection.h"
#include "storage/PostgresStorage.h"
#include "storage/SqliteStorage.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kelto::service {

namespace {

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
  return adminUri.substr(0, adminUri.rfind('/') + 1) + database;
}

std::string uniqueName() {
  static std::atomic<int> next{0};
  return "kelto_test_" + std::to_string(::getpid()) + "_" + std::to_string(next++);
}

}  // namespace

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

TestStorage::TestStorage(Backend backend) : backend_(backend) {
  if (backend_ == Backend::Sqlite) {
    folder_ = std::filesystem::temp_directory_path() / uniqueName();
    std::filesystem::create_directories(folder_);
  } else {
    adminUri_ = postgresAdminUri();
    database_ = uniqueName();
    PgConnection(adminUri_, "kelto tests").execScript(("CREATE DATABASE " + database_).c_str());
  }
  storage_ = open();
}

TestStorage::~TestStorage() {
  storage_.reset();
  if (backend_ == Backend::Sqlite) {
    std::filesystem::remove_all(folder_);
    return;
  }
  try {
    PgConnection(adminUri_, "kelto tests").execScript(("DROP DATABASE " + database_ + " WITH (FORCE)").c_str());
  } catch (const StorageError& e) {
    ADD_FAILURE() << "cannot drop " << database_ << ": " << e.message;
  }
}

std::unique_ptr<Storage> TestStorage::open() const {
  if (backend_ == Backend::Sqlite) return std::make_unique<SqliteStorage>(folder_ / "db.sqlite");
  return std::make_unique<PostgresStorage>(databaseUri(adminUri_, database_), 4, [](const std::string&) {});
}

void TestStorage::reopen() {
  storage_.reset();
  storage_ = open();
}

}  // namespace kelto::service
