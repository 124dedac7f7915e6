/*
 * Picks the back-end from the --database setting. An empty setting creates dataDir if needed and
 * opens kelto-service.sqlite in it; a PostgreSQL address opens PostgresStorage with the given
 * connection count and log.
 */
#include "storage/OpenStorage.h"

#include "storage/PostgresStorage.h"
#include "storage/SqliteStorage.h"

namespace kelto::service {

std::unique_ptr<Storage> openStorage(const std::string& database, const std::filesystem::path& dataDir,
                                     std::size_t connections, const std::function<void(const std::string&)>& log,
                                     std::string& description) {
  if (database.empty()) {
    std::filesystem::create_directories(dataDir);
    const auto file = dataDir / "kelto-service.sqlite";
    description = "SQLite " + file.string();
    return std::make_unique<SqliteStorage>(file);
  }
  // Any other non-empty text is refused before a connection is tried.
  if (!isPostgresUri(database))
    throw StorageError{"--database: expected a postgresql:// address, or none for the SQLite file in --data-dir"};
  auto storage = std::make_unique<PostgresStorage>(database, connections, log);
  description = "PostgreSQL " + storage->where();
  return storage;
}

}  // namespace kelto::service
