/*
 * Keeps the service's schema as an append-only list of changes, each tagged with the version it
 * belongs to on SQLite and on PostgreSQL, and turns them into each dialect's SQL on request.
 * schemaVersion reports the highest version a back-end has, and schemaChanges returns the changes
 * of one version in list order with the brace words replaced. Applying versions 1 through
 * schemaVersion in turn builds the whole schema on either back-end. Because the version numbers
 * match what databases already record, the two back-ends can number the same change differently,
 * and renumbering an entry would make existing databases skip or repeat it.
 */
#include "storage/Schema.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kelto::service {

namespace {

// One entry of the history, run as a whole on each back-end that reaches its version there.
struct Change {
  // The version each back-end records the change under; 0: not on that back-end. The numbers are what existing
  // databases hold, so a change is only ever appended.
  int sqliteVersion;
  int postgresVersion;
  // One statement or several separated by semicolons, written with the brace words that inDialect
  // replaces.
  const char* sql;
  // Empty when the change adds no column; otherwise the table.column it adds, passed on unchanged
  // as SchemaChange.addsColumn.
  const char* addsColumn;
};

// SQLite files made before the schema was versioned hold some of these tables already, hence IF NOT EXISTS.
constexpr const char* kInitialTables = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    system_id {text} NOT NULL,
    host_name {text} NOT NULL,
    os_version {text} NOT NULL,
    created {integer} NOT NULL,
    expires {integer} NOT NULL,
    state {integer} NOT NULL DEFAULT 0,
    decided {integer}
);
CREATE INDEX IF NOT EXISTS sessions_expires ON sessions(expires);
CREATE TABLE IF NOT EXISTS inventories (
    session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
    encoding TEXT NOT NULL,
    report {blob} NOT NULL
);
CREATE TABLE IF NOT EXISTS offers (
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    ordinal {integer} NOT NULL,
    device {text} NOT NULL, device_id {text} NOT NULL,
    installed_description {text} NOT NULL, installed_provider {text} NOT NULL,
    installed_date {text} NOT NULL, installed_version {text} NOT NULL, installed_rank {integer} NOT NULL,
    offered_description {text} NOT NULL, provider {text} NOT NULL, date {text} NOT NULL, version {text} NOT NULL,
    rank {integer} NOT NULL, package {text} NOT NULL, url {text} NOT NULL, size {integer} NOT NULL,
    matching_device_id {text} NOT NULL, inf {text} NOT NULL, recommended {integer} NOT NULL,
    selected {integer} NOT NULL DEFAULT 0,
    PRIMARY KEY (session_id, ordinal)
);
CREATE TABLE IF NOT EXISTS feedback (
    id {id},
    session_id TEXT NOT NULL,
    rating {integer} NOT NULL,
    comment {text} NOT NULL,
    received {integer} NOT NULL
);
CREATE TABLE IF NOT EXISTS crash_reports (
    id {id},
    received {integer} NOT NULL,
    remote {text} NOT NULL,
    content_type {text} NOT NULL,
    body {blob} NOT NULL
);
)sql";

// The calls every instance holds, so an address's cap holds across the cluster. A row outlives an instance that
// died only until its call would have timed out. An embedded database serves one process, which counts its own.
constexpr const char* kHolds = R"sql(
CREATE TABLE holds (
    session_id TEXT PRIMARY KEY,
    peer TEXT NOT NULL,
    holder TEXT NOT NULL UNIQUE,
    expires {integer} NOT NULL
);
CREATE INDEX holds_peer ON holds(peer, expires);
)sql";

// What agents report of their installs, kept apart from the sessions: the counts and pauses outlive them.
constexpr const char* kInstallResults = R"sql(
CREATE TABLE result_reports (
    id {id},
    session_id TEXT NOT NULL,
    system_id {text} NOT NULL,
    received {integer} NOT NULL,
    rollback {integer} NOT NULL,
    restore_point_created {integer} NOT NULL,
    restore_point_reason {text} NOT NULL
);
CREATE TABLE install_results (
    id {id},
    report_id {integer} NOT NULL REFERENCES result_reports(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL,
    package {text} NOT NULL, package_url {text} NOT NULL, package_sha256 {text} NOT NULL,
    hardware_id {text} NOT NULL, inf_path {text} NOT NULL, outcome {text} NOT NULL,
    windows_error {integer} NOT NULL, restart_needed {integer} NOT NULL, reason {text} NOT NULL, device {text} NOT NULL,
    before_inf_path {text} NOT NULL, before_driver_version {text} NOT NULL, before_driver_date {text} NOT NULL,
    before_provider_name {text} NOT NULL,
    after_inf_path {text} NOT NULL, after_driver_version {text} NOT NULL, after_driver_date {text} NOT NULL,
    after_provider_name {text} NOT NULL,
    kind {integer} NOT NULL,
    counted {integer} NOT NULL
);
CREATE INDEX install_results_session ON install_results(session_id, package, hardware_id);
CREATE INDEX install_results_package ON install_results(package, counted, id);
CREATE TABLE package_counts (
    package {text} NOT NULL,
    hardware_id {text} NOT NULL,
    installs {integer} NOT NULL,
    failures {integer} NOT NULL,
    rollbacks {integer} NOT NULL,
    PRIMARY KEY (package, hardware_id)
);
CREATE TABLE package_pauses (
    package {text} PRIMARY KEY,
    paused {integer} NOT NULL,
    reason {text} NOT NULL,
    changed {integer} NOT NULL,
    counts_after {integer} NOT NULL
);
)sql";

// The console's view of the fleet: each machine as of its last check-in, the rings that stage the drivers, the
// packages' states, the audit log, and what crash reports are grouped by.
constexpr const char* kFleet = R"sql(
CREATE TABLE machines (
    system_id {text} PRIMARY KEY,
    host_name {text} NOT NULL,
    os_version {text} NOT NULL,
    os_detail {text} NOT NULL,
    ring TEXT NOT NULL,
    ring_pinned {integer} NOT NULL DEFAULT 0,
    first_seen {integer} NOT NULL,
    last_seen {integer} NOT NULL,
    runs {integer} NOT NULL,
    devices {integer} NOT NULL,
    without_driver {integer} NOT NULL,
    without_offer {integer} NOT NULL,
    pending {integer} NOT NULL,
    last_result {text} NOT NULL,
    last_session TEXT NOT NULL
);
CREATE INDEX machines_last_seen ON machines(last_seen);
CREATE INDEX machines_host ON machines(host_name, system_id);
CREATE INDEX machines_ring ON machines(ring, host_name);
CREATE TABLE machine_devices (
    system_id {text} NOT NULL REFERENCES machines(system_id) ON DELETE CASCADE,
    ordinal {integer} NOT NULL,
    description {text} NOT NULL, hardware_id {text} NOT NULL, hardware_ids {text} NOT NULL,
    class_name {text} NOT NULL, provider {text} NOT NULL, version {text} NOT NULL, date {text} NOT NULL,
    matching_device_id {text} NOT NULL,
    has_driver {integer} NOT NULL,
    matched {integer} NOT NULL,
    offered_package {text} NOT NULL,
    PRIMARY KEY (system_id, ordinal)
);
CREATE INDEX machine_devices_unmatched ON machine_devices(matched, has_driver, hardware_id, system_id);
CREATE INDEX machine_devices_offered ON machine_devices(offered_package, system_id);
CREATE TABLE rings (
    name TEXT PRIMARY KEY,
    unattended {integer} NOT NULL
);
INSERT INTO rings(name, unattended) VALUES ('pilot', 0), ('broad', 0);
CREATE TABLE package_states (
    package {text} PRIMARY KEY,
    state TEXT NOT NULL,
    changed {integer} NOT NULL,
    pilot_after {integer} NOT NULL
);
CREATE TABLE audit_log (
    id {id},
    time {integer} NOT NULL,
    user_name {text} NOT NULL,
    address {text} NOT NULL,
    action TEXT NOT NULL,
    subject {text} NOT NULL,
    before_value {text} NOT NULL,
    after_value {text} NOT NULL
);
ALTER TABLE crash_reports ADD COLUMN signature {text} NOT NULL DEFAULT '';
ALTER TABLE crash_reports ADD COLUMN agent_version {text} NOT NULL DEFAULT '';
CREATE INDEX crash_reports_signature ON crash_reports(signature, agent_version);
CREATE INDEX crash_reports_received ON crash_reports(received);
CREATE INDEX sessions_system ON sessions(system_id, created);
)sql";

// The console's accounts. Sessions and API tokens are found by the SHA-256 of their token, never the token itself.
constexpr const char* kAccounts = R"sql(
CREATE TABLE console_users (
    name {text} PRIMARY KEY,
    role {integer} NOT NULL,
    password_hash {text} NOT NULL,
    created {integer} NOT NULL
);
CREATE TABLE console_sessions (
    token_hash {text} PRIMARY KEY,
    user_name {text} NOT NULL REFERENCES console_users(name) ON DELETE CASCADE,
    csrf_token {text} NOT NULL,
    created {integer} NOT NULL,
    last_seen {integer} NOT NULL
);
CREATE INDEX console_sessions_user ON console_sessions(user_name);
CREATE TABLE api_tokens (
    id {text} PRIMARY KEY,
    token_hash {text} NOT NULL UNIQUE,
    user_name {text} NOT NULL REFERENCES console_users(name) ON DELETE CASCADE,
    label {text} NOT NULL,
    created {integer} NOT NULL
);
CREATE INDEX api_tokens_user ON api_tokens(user_name);
CREATE TABLE login_failures (
    id {id},
    subject {text} NOT NULL,
    failed {integer} NOT NULL
);
CREATE INDEX login_failures_subject ON login_failures(subject, failed);
)sql";

// Kept in the order the changes must run, which schemaChanges preserves within a version. On
// PostgreSQL version 1 is three entries: the tables, then offers.decoration, then the feedback
// index, each needing the tables created before it. SQLite gets the decoration as a version 2 of
// its own and never gets the feedback index or the holds table. Both back-ends share the entries
// of versions 3, 4 and 5. A new change goes at the end, with a version above the newest on each
// back-end it targets and 0 where it does not apply.
constexpr Change kChanges[] = {
    {1, 1, kInitialTables, ""},
    // Offers carry the decoration of their models section; older rows show none.
    {2, 1, "ALTER TABLE offers ADD COLUMN decoration {text} NOT NULL DEFAULT ''", "offers.decoration"},
    {0, 1, "CREATE INDEX feedback_session ON feedback(session_id)", ""},
    {0, 2, kHolds, ""},
    {3, 3, kInstallResults, ""},
    {4, 4, kFleet, ""},
    {5, 5, kAccounts, ""},
};

// Picks the version column for the back-end; 0 means the change is absent there.
int versionOn(SqlDialect dialect, const Change& change) {
  return dialect == SqlDialect::Sqlite ? change.sqliteVersion : change.postgresVersion;
}

// Takes sql by value and returns the rewritten copy, so the constant strings in kChanges are never
// modified.
std::string inDialect(SqlDialect dialect, std::string sql) {
  const bool sqlite = dialect == SqlDialect::Sqlite;
  // Only braced words change: columns written as plain TEXT, such as ids, ring names and states,
  // stay TEXT on PostgreSQL, while {text} becomes BYTEA there. {id} becomes INTEGER PRIMARY KEY on
  // SQLite, which makes the column the row id, and an identity column on PostgreSQL.
  const std::pair<const char*, const char*> words[] = {
      {"{text}", sqlite ? "TEXT" : "BYTEA"},
      {"{blob}", sqlite ? "BLOB" : "BYTEA"},
      {"{integer}", sqlite ? "INTEGER" : "BIGINT"},
      {"{id}", sqlite ? "INTEGER PRIMARY KEY" : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"},
  };
  // Each search resumes at the start of the text just put in; no replacement contains a brace, so
  // it cannot match again and the loop ends once every occurrence is replaced. None of the four
  // words occurs inside another, so the order of the table does not change the result.
  for (const auto& [word, replacement] : words)
    for (auto at = sql.find(word); at != std::string::npos; at = sql.find(word, at))
      sql.replace(at, std::char_traits<char>::length(word), replacement);
  return sql;
}

}  // namespace

// Scans every entry rather than reading the last one, since the last entry may be 0 on one
// back-end. With this list both back-ends give 5.
int schemaVersion(SqlDialect dialect) {
  int newest = 0;
  for (const Change& change : kChanges) newest = std::max(newest, versionOn(dialect, change));
  return newest;
}

// Returns every entry whose version on the back-end equals version, in list order; a version with
// no entries gives an empty vector. Version 0 would match the entries that do not apply to that
// back-end, so callers ask only for 1 to schemaVersion. For example, PostgreSQL version 2 gives
// the holds table alone, with {integer} put in as BIGINT.
std::vector<SchemaChange> schemaChanges(SqlDialect dialect, int version) {
  std::vector<SchemaChange> out;
  for (const Change& change : kChanges)
    if (versionOn(dialect, change) == version) out.push_back({inDialect(dialect, change.sql), change.addsColumn});
  return out;
}

}  // namespace kelto::service
