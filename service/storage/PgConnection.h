#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace kelto::service {

// Values for a statement's $1, $2, ... in order, sent apart from its text: texts and bytes exactly as they are,
// integers as bigint.
class PgParams {
 public:
  PgParams& text(std::string value);
  PgParams& integer(std::int64_t value);
  // A text[] value.
  PgParams& textArray(const std::vector<std::string>& values);

  int size() const { return static_cast<int>(values_.size()); }
  const std::vector<std::string>& values() const { return values_; }
  const std::vector<unsigned>& types() const { return types_; }
  const std::vector<int>& formats() const { return formats_; }

 private:
  std::vector<std::string> values_;
  std::vector<unsigned> types_;
  std::vector<int> formats_;
};

// A statement's rows in binary form; integer columns must be bigint or integer.
class PgResult {
 public:
  explicit PgResult(pg_result* result);
  int rows() const;
  int columns() const;
  bool isInteger(int column) const;
  std::string bytes(int row, int column) const;
  std::int64_t integer(int row, int column) const;
  // Rows an INSERT, UPDATE or DELETE touched.
  int affected() const;

 private:
  std::shared_ptr<pg_result> result_;
};

// One connection to PostgreSQL. Not thread-safe: one user at a time.
class PgConnection {
 public:
  // uri: a postgresql:// URI or a libpq connection string. Throws StorageError.
  PgConnection(const std::string& uri, const std::string& applicationName);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PgResult exec(const char* sql, const PgParams& params = {});
  // Several statements without parameters, for schema changes.
  void execScript(const char* sql);

  bool healthy() const;
  // Connects again; throws StorageError when it cannot.
  void reconnect();
  // Statements sent since the count was last cleared.
  unsigned sent() const { return sent_; }
  void clearSent() { sent_ = 0; }
  int socket() const;
  pg_conn* native() { return conn_; }
  // host:port/database, for messages: never the password.
  std::string where() const;

 private:
  void connect();
  // The result of a statement that succeeded; throws StorageError with the server's message otherwise.
  PgResult checked(pg_result* result);

  std::string uri_;
  std::string applicationName_;
  pg_conn* conn_ = nullptr;
  unsigned sent_ = 0;
};

// BEGIN ... COMMIT, rolled back when left by an exception.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& connection);
  ~PgTransaction();
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;
  void commit();

 private:
  PgConnection& connection_;
  bool done_ = false;
};

bool isPostgresUri(const std::string& database);

}  // namespace kelto::service
