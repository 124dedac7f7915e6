#pragma once

#include "storage/Storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace kelto::service {

enum class Backend { Sqlite, Postgres };

std::string backendName(const ::testing::TestParamInfo<Backend>& info);

// Fresh, empty state on one back-end, removed at the end: an SQLite file in a folder of its own, or a database of
// its own in the PostgreSQL cluster the test fixture started (KELTO_TEST_POSTGRES names the file with its address).
class TestStorage {
 public:
  explicit TestStorage(Backend backend);
  // The database as a kelto-service of that schema version left it, empty and not opened yet (reopen opens it).
  TestStorage(Backend backend, int schemaVersion);
  ~TestStorage();
  TestStorage(const TestStorage&) = delete;
  TestStorage& operator=(const TestStorage&) = delete;

  Storage& operator*() { return *storage_; }
  Storage* operator->() { return storage_.get(); }
  // Another handle on the same state, as a second instance has.
  std::unique_ptr<Storage> open() const;
  // Closes the handle and opens it again, as a restart does.
  void reopen();
  // Runs statements on the database itself, past the storage, as another program could.
  void execRaw(const std::string& sql) const;

 private:
  Backend backend_;
  std::filesystem::path folder_;
  std::string adminUri_;
  std::string database_;
  std::unique_ptr<Storage> storage_;
};

}  // namespace kelto::service
