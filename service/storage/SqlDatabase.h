#pragma once

// The few statements written once for both back-ends: parameters marked with ?, run on one connection inside one
// transaction, rows read back as integers or bytes.

#include "storage/Schema.h"

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace kelto::service {

using SqlValue = std::variant<std::int64_t, std::string>;

struct SqlRow {
  std::vector<SqlValue> cells;

  // A NULL reads as 0 or empty; an integer read as text gives its decimal digits.
  std::int64_t integer(std::size_t column) const;
  std::string text(std::size_t column) const;
};

// One connection inside a transaction. Not thread-safe: it belongs to the work it was handed to.
class SqlSession {
 public:
  virtual ~SqlSession() = default;
  virtual std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
  // Rows the last INSERT, UPDATE or DELETE touched.
  virtual std::int64_t changed() = 0;
};

// Thread-safe: each transaction gets a connection of its own (or the one connection, in turn).
class SqlDatabase {
 public:
  virtual ~SqlDatabase() = default;
  virtual SqlDialect dialect() const = 0;
  // Commits when work returns, rolls back when it throws.
  virtual void transaction(const std::function<void(SqlSession&)>& work) = 0;
};

// The statement with PostgreSQL's $1, $2, ... in place of each ?.
std::string numberedParameters(const std::string& sql);

}  // namespace kelto::service
