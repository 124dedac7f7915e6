#pragma once

// The tables of the service's state and their history, once for both back-ends.

#include <string>
#include <vector>

namespace kelto::service {

enum class SqlDialect { Sqlite, Postgres };

// One change of the schema, written once with the dialect's words in braces: {text} for text from outside (bytes on
// PostgreSQL, since nothing promises it is UTF-8), {blob}, {integer}, {id} for a row number the database assigns.
struct SchemaChange {
  std::string sql;
  // "table.column" when the change adds that column: skipped where it is there already (SQLite files from before
  // the schema was versioned).
  std::string addsColumn;
};

// The newest schema version a back-end knows.
int schemaVersion(SqlDialect dialect);
// The changes that make up one version on a back-end, in order, with the dialect's words put in.
std::vector<SchemaChange> schemaChanges(SqlDialect dialect, int version);

}  // namespace kelto::service
