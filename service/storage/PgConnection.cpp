/*
 * Wraps libpq for the PostgreSQL back-end. PgParams builds three parallel vectors (bytes, type
 * oid, format), which exec hands to PQexecParams. Results come back in binary format, so PgResult
 * decodes big-endian integers. PgConnection reconnects lazily while conn_ is null and turns every
 * non-OK result into StorageError. PgTransaction sends BEGIN when built and ROLLBACK when
 * destroyed, unless commit ran first.
 */
#include "storage/PgConnection.h"

#include "storage/Storage.h"

#include <libpq-fe.h>

#include <endian.h>

#include <cstring>

namespace kelto::service {

namespace {

constexpr Oid kInt8Oid = 20;
constexpr Oid kTextArrayOid = 1009;

// A null conn only happens when libpq could not allocate one. libpq's messages end in a newline,
// which is trimmed here.
std::string errorText(const PGconn* conn) {
  std::string text = conn ? PQerrorMessage(conn) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// An array element in the text form of arrays: quoted, with quotes and backslashes escaped.
std::string arrayElement(const std::string& value) {
  // For example, a"b\c becomes "a\"b\\c".
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

// In binary format a text value is just its bytes, and the explicit length keeps any embedded zero
// bytes.
PgParams& PgParams::text(std::string value) {
  values_.push_back(std::move(value));
  types_.push_back(0);  // the server takes the column's type
  formats_.push_back(1);
  return *this;
}

PgParams& PgParams::integer(std::int64_t value) {
  // Binary int8 is eight big-endian bytes, so 1 is sent as seven zero bytes followed by 0x01.
  const std::uint64_t big = htobe64(static_cast<std::uint64_t>(value));
  values_.emplace_back(reinterpret_cast<const char*>(&big), sizeof big);
  types_.push_back(kInt8Oid);
  formats_.push_back(1);
  return *this;
}

// Sent in text format as an array literal: {"x","y"} becomes {"x","y"} with each element quoted,
// and an empty vector gives {}.
PgParams& PgParams::textArray(const std::vector<std::string>& values) {
  std::string literal = "{";
  for (std::size_t i = 0; i < values.size(); ++i) literal += (i ? "," : "") + arrayElement(values[i]);
  values_.push_back(literal + "}");
  types_.push_back(kTextArrayOid);
  formats_.push_back(0);
  return *this;
}

// PQclear frees the result together with this object.
PgResult::PgResult(PGresult* result) : result_(result, PQclear) {}

int PgResult::rows() const {
  return PQntuples(result_.get());
}

int PgResult::columns() const {
  return PQnfields(result_.get());
}

// These are exactly the widths that integer() can decode.
bool PgResult::isInteger(int column) const {
  constexpr Oid kInt2Oid = 21;
  constexpr Oid kInt4Oid = 23;
  const Oid type = PQftype(result_.get(), column);
  return type == kInt8Oid || type == kInt4Oid || type == kInt2Oid;
}

// A NULL reads as an empty string, so it cannot be told apart from empty text.
std::string PgResult::bytes(int row, int column) const {
  if (PQgetisnull(result_.get(), row, column)) return {};
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

// The byte length picks the width, and casting to the signed type sign-extends it: the four bytes
// FF FF FF FE give -2. A NULL reads as 0.
std::int64_t PgResult::integer(int row, int column) const {
  if (PQgetisnull(result_.get(), row, column)) return 0;
  const char* value = PQgetvalue(result_.get(), row, column);
  switch (PQgetlength(result_.get(), row, column)) {
    case 8: {
      std::uint64_t big;
      std::memcpy(&big, value, sizeof big);
      return static_cast<std::int64_t>(be64toh(big));
    }
    case 4: {
      std::uint32_t big;
      std::memcpy(&big, value, sizeof big);
      return static_cast<std::int32_t>(be32toh(big));
    }
    case 2: {
      std::uint16_t big;
      std::memcpy(&big, value, sizeof big);
      return static_cast<std::int16_t>(be16toh(big));
    }
    default:
      throw StorageError{"column " + std::to_string(column) + " is not an integer"};
  }
}

// Commands without a row count give an empty string, which reads as 0.
int PgResult::affected() const {
  const char* count = PQcmdTuples(result_.get());
  return count && *count ? std::atoi(count) : 0;
}

PgConnection::PgConnection(const std::string& uri, const std::string& applicationName)
    : uri_(uri), applicationName_(applicationName) {
  connect();
}

PgConnection::~PgConnection() {
  PQfinish(conn_);
}

void PgConnection::connect() {
  // Ours come first, so the URI's own settings win. Keepalives notice a peer that vanished without a word.
  const char* keywords[] = {"application_name", "keepalives",      "keepalives_idle", "keepalives_interval",
                            "keepalives_count", "connect_timeout", "dbname",          nullptr};
  // With expand_dbname (the 1 below), the URI is parsed from dbname, and its settings override the
  // earlier keywords. The connection is probed after 10 s idle, then every 5 s, and dropped after
  // 3 misses; connecting gives up after 10 s.
  const char* values[] = {applicationName_.c_str(), "1", "10", "5", "3", "10", uri_.c_str(), nullptr};
  // This drops any old connection first, so reconnect replaces a broken one.
  PQfinish(conn_);
  conn_ = PQconnectdbParams(keywords, values, 1);
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    const std::string message = errorText(conn_);
    PQfinish(conn_);
    // Left null, so the next exec or execScript tries to connect again.
    conn_ = nullptr;
    throw StorageError{"cannot connect to PostgreSQL: " + message};
  }
}

void PgConnection::reconnect() {
  connect();
}

bool PgConnection::healthy() const {
  return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

int PgConnection::socket() const {
  return conn_ ? PQsocket(conn_) : -1;
}

std::string PgConnection::where() const {
  if (!conn_) return "PostgreSQL";
  const char* host = PQhost(conn_);
  const char* port = PQport(conn_);
  const char* db = PQdb(conn_);
  return std::string(host ? host : "") + ":" + (port ? port : "") + "/" + (db ? db : "");
}

PgResult PgConnection::exec(const char* sql, const PgParams& params) {
  if (!conn_) connect();
  // sent_ counts every statement sent, including BEGIN and COMMIT.
  ++sent_;
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (const auto& v : params.values()) {
    values.push_back(v.data());
    lengths.push_back(static_cast<int>(v.size()));
  }
  static_assert(sizeof(Oid) == sizeof(unsigned));
  return checked(PQexecParams(conn_, sql, params.size(), reinterpret_cast<const Oid*>(params.types().data()),
                              values.data(), lengths.data(), params.formats().data(), 1));
}

PgResult PgConnection::checked(PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  // PQresultStatus on a null result reports a fatal error, so a null result throws as well.
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return PgResult(result);
  std::string message = result ? PQresultErrorMessage(result) : "";
  PQclear(result);
  if (message.empty()) message = errorText(conn_);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  throw StorageError{message};
}

// PQexec takes several statements at once but no parameters; the result is only checked.
void PgConnection::execScript(const char* sql) {
  if (!conn_) connect();
  ++sent_;
  checked(PQexec(conn_, sql));
}

PgTransaction::PgTransaction(PgConnection& connection) : connection_(connection) {
  connection_.exec("BEGIN");
}

PgTransaction::~PgTransaction() {
  // The destructor swallows StorageError because it must not throw.
  if (done_) return;
  try {
    if (connection_.healthy()) connection_.execScript("ROLLBACK");
  } catch (const StorageError&) {
    // The connection is gone, and the transaction with it.
  }
}

void PgTransaction::commit() {
  // done_ is set only after COMMIT succeeds. If COMMIT throws, the destructor still tries
  // ROLLBACK.
  connection_.exec("COMMIT");
  done_ = true;
}

bool isPostgresUri(const std::string& database) {
  // rfind with position 0 only tests whether the string starts with the prefix.
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

}  // namespace kelto::service
