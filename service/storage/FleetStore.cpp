/*
 * Keeps the operators' view of the fleet in SQL tables: machines, their reported devices, rings,
 * package stages, crash reports and the audit log. Every method runs inside its own
 * db_.transaction. Several queries read a count or page together with the rows, so both come from
 * one transaction. Methods that change a setting return the previous value, or nullopt when the
 * subject does not exist and nothing was changed. A caller can use that value for an audit entry.
 * Package stages are tied to install_results through pilot_after, the newest result id at the last
 * state change. promoteProven counts only results after that id.
 */
#include "storage/FleetStore.h"

#include <algorithm>
#include <utility>

namespace kelto::service {

namespace {

// Each row binds one more placeholder than this for system_id. Batching keeps each statement's
// bound values well below the limit even for machines with many devices.
constexpr std::size_t kDevicesPerInsert = 100;  // 12 values each, well below either back-end's parameter limit
constexpr std::int64_t kDay = 24 * 60 * 60;
// Both top-five lists on the overview page use this count.
constexpr std::int64_t kTopCount = 5;

constexpr const char* kMachineColumns =
    "system_id, host_name, os_version, os_detail, ring, ring_pinned, first_seen, last_seen, runs, devices, "
    "without_driver, without_offer, pending, last_result, last_session";

// Column indexes follow the order of kMachineColumns, so the two must change together.
MachineRow machineOf(const SqlRow& r) {
  MachineRow m;
  m.systemId = r.text(0);
  m.hostName = r.text(1);
  m.osVersion = r.text(2);
  m.osDetail = r.text(3);
  m.ring = r.text(4);
  m.ringPinned = r.integer(5) != 0;
  m.firstSeen = r.integer(6);
  m.lastSeen = r.integer(7);
  m.runs = r.integer(8);
  m.devices = r.integer(9);
  m.withoutDriver = r.integer(10);
  m.withoutOffer = r.integer(11);
  m.pending = r.integer(12);
  m.lastResult = r.text(13);
  m.lastSession = r.text(14);
  return m;
}

// Sort keys as the pages name them, to columns; anything else sorts by host name.
std::string machineOrder(const MachineQuery& query) {
  static const std::pair<const char*, const char*> kColumns[] = {
      {"host", "host_name"}, {"system", "system_id"}, {"ring", "ring"},       {"os", "os_detail"},
      {"seen", "last_seen"}, {"devices", "devices"},  {"pending", "pending"},
  };
  const char* column = "host_name";
  for (const auto& [key, name] : kColumns)
    if (query.sort == key) column = name;
  const std::string direction = query.descending ? " DESC" : " ASC";
  return std::string(" ORDER BY ") + column + direction + ", system_id" + direction;
}

// The two dialects spell substring search differently. Each form takes exactly one placeholder,
// which is bound to the search text.
std::string containsText(SqlDialect dialect, const char* column) {
  return dialect == SqlDialect::Sqlite ? std::string("instr(") + column + ", ?) > 0"
                                       : std::string("position(? in ") + column + ") > 0";
}

// Returns the first column of the first row as an integer, or 0 when the query returns no rows.
std::int64_t one(SqlSession& s, const std::string& sql, const std::vector<SqlValue>& params = {}) {
  const auto rows = s.query(sql, params);
  return rows.empty() ? 0 : rows.front().integer(0);
}

std::int64_t newestResultId(SqlSession& s) {
  // An empty install_results table gives 0, so a package registered before any result counts every
  // later result.
  return one(s, "SELECT COALESCE(MAX(id), 0) FROM install_results");
}

void insertDevices(SqlSession& s, const std::string& systemId, const std::vector<MachineDevice>& devices) {
  // Devices are inserted in statements of at most 100 rows each. For example, 250 devices give
  // three statements of 100, 100 and 50 rows.
  for (std::size_t from = 0; from < devices.size(); from += kDevicesPerInsert) {
    const std::size_t to = std::min(devices.size(), from + kDevicesPerInsert);
    std::string sql =
        "INSERT INTO machine_devices(system_id, ordinal, description, hardware_id, hardware_ids, class_name, "
        "provider, version, date, matching_device_id, has_driver, matched, offered_package) VALUES ";
    std::vector<SqlValue> params;
    for (std::size_t i = from; i < to; ++i) {
      const MachineDevice& d = devices[i];
      sql += i == from ? "(?,?,?,?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?,?,?,?)";
      // The ordinal is the index in the whole reported list, not in the batch. devices() therefore
      // returns devices in the order the agent reported them.
      params.insert(params.end(), {systemId, static_cast<std::int64_t>(i), d.description, d.hardwareId, d.hardwareIds,
                                   d.className, d.provider, d.version, d.date, d.matchingDeviceId,
                                   std::int64_t{d.hasDriver}, std::int64_t{d.matched}, d.offeredPackage});
    }
    s.query(sql, params);
  }
}

}  // namespace

// Returns nullopt both for an unknown machine and for one whose ring was chosen by the rules
// rather than pinned.
std::optional<std::string> FleetStore::pinnedRing(const std::string& systemId) {
  std::optional<std::string> ring;
  db_.transaction([&](SqlSession& s) {
    const auto rows = s.query("SELECT ring FROM machines WHERE system_id = ? AND ring_pinned = 1", {systemId});
    if (!rows.empty()) ring = rows.front().text(0);
  });
  return ring;
}

void FleetStore::recordCheckIn(const MachineCheckIn& c, const std::string& ring) {
  // A device without a driver that no catalogue driver matches counts toward both withoutDriver
  // and withoutOffer.
  std::int64_t withoutDriver = 0, withoutOffer = 0, pending = 0;
  for (const MachineDevice& d : c.devices) {
    withoutDriver += !d.hasDriver;
    withoutOffer += !d.hasDriver && !d.matched;
    pending += !d.offeredPackage.empty();
  }
  db_.transaction([&](SqlSession& s) {
    // A new machine starts unpinned, with runs 1 and an empty last_result. On a repeat check-in,
    // first_seen and last_result are kept, runs is increased by one, and a pinned ring wins over
    // the ring passed in.
    s.query(std::string("INSERT INTO machines(") + kMachineColumns +
                ") VALUES(?,?,?,?,?,0,?,?,1,?,?,?,?,'',?) ON CONFLICT(system_id) DO UPDATE SET "
                "host_name = excluded.host_name, os_version = excluded.os_version, os_detail = excluded.os_detail, "
                "ring = CASE WHEN machines.ring_pinned = 1 THEN machines.ring ELSE excluded.ring END, "
                "last_seen = excluded.last_seen, runs = machines.runs + 1, devices = excluded.devices, "
                "without_driver = excluded.without_driver, without_offer = excluded.without_offer, "
                "pending = excluded.pending, last_session = excluded.last_session",
            {c.systemId, c.hostName, c.osVersion, c.osDetail, ring, c.time, c.time,
             static_cast<std::int64_t>(c.devices.size()), withoutDriver, withoutOffer, pending, c.sessionId});
    // The device list is replaced whole, so devices that the machine no longer reports disappear
    // with the same transaction.
    s.query("DELETE FROM machine_devices WHERE system_id = ?", {c.systemId});
    insertDevices(s, c.systemId, c.devices);
  });
}

// Touches no row when the system id is unknown.
void FleetStore::recordResult(const std::string& systemId, const std::string& summary) {
  db_.transaction([&](SqlSession& s) {
    s.query("UPDATE machines SET last_result = ? WHERE system_id = ?", {summary, systemId});
  });
}

std::optional<std::string> FleetStore::pinRing(const std::string& systemId, const std::string& ring) {
  std::optional<std::string> before;
  db_.transaction([&](SqlSession& s) {
    const auto rows = s.query("SELECT ring FROM machines WHERE system_id = ?", {systemId});
    if (rows.empty()) return;
    before = rows.front().text(0);
    // Pinning marks the ring so that later check-ins keep it.
    s.query("UPDATE machines SET ring = ?, ring_pinned = 1 WHERE system_id = ?", {ring, systemId});
  });
  return before;
}

std::vector<RingRow> FleetStore::rings() {
  std::vector<RingRow> out;
  db_.transaction([&](SqlSession& s) {
    // Sorting by name descending puts "pilot" ahead of "broad". The machine count is worked out
    // fresh on every call.
    for (const SqlRow& r : s.query("SELECT r.name, r.unattended, (SELECT COUNT(*) FROM machines m WHERE m.ring = "
                                   "r.name) FROM rings r ORDER BY r.name DESC"))
      out.push_back(RingRow{r.text(0), r.integer(1) != 0, r.integer(2)});
  });
  return out;
}

bool FleetStore::unattended(const std::string& ring) {
  bool out = false;
  // An unknown ring reads as not unattended.
  db_.transaction([&](SqlSession& s) { out = one(s, "SELECT unattended FROM rings WHERE name = ?", {ring}) != 0; });
  return out;
}

std::optional<bool> FleetStore::setUnattended(const std::string& ring, bool unattended) {
  std::optional<bool> before;
  db_.transaction([&](SqlSession& s) {
    const auto rows = s.query("SELECT unattended FROM rings WHERE name = ?", {ring});
    if (rows.empty()) return;
    before = rows.front().integer(0) != 0;
    s.query("UPDATE rings SET unattended = ? WHERE name = ?", {std::int64_t{unattended}, ring});
  });
  return before;
}

void FleetStore::registerPackages(const std::vector<std::string>& packages, std::string_view initialState,
                                  std::int64_t now) {
  db_.transaction([&](SqlSession& s) {
    // pilot_after is set to the newest result id now, so results recorded before registration
    // never count toward promoting the package.
    const std::int64_t after = newestResultId(s);
    // DO NOTHING keeps the current state of a package that is already registered, for example one
    // that an operator blocked.
    for (const std::string& package : packages)
      s.query(
          "INSERT INTO package_states(package, state, changed, pilot_after) VALUES(?,?,?,?) "
          "ON CONFLICT(package) DO NOTHING",
          {package, std::string(initialState), now, after});
  });
}

std::map<std::string, std::string> FleetStore::unbroadStates() {
  std::map<std::string, std::string> out;
  db_.transaction([&](SqlSession& s) {
    // Returns package to state for every package that is not broad, which includes pilot, blocked
    // and any other value. A package with no row does not appear.
    for (const SqlRow& r : s.query("SELECT package, state FROM package_states WHERE state <> 'broad'"))
      out.emplace(r.text(0), r.text(1));
  });
  return out;
}

std::vector<PackageStateRow> FleetStore::packageStates() {
  std::vector<PackageStateRow> out;
  db_.transaction([&](SqlSession& s) {
    for (const SqlRow& r : s.query("SELECT package, state, changed FROM package_states ORDER BY package"))
      out.push_back(PackageStateRow{r.text(0), r.text(1), r.integer(2)});
  });
  return out;
}

std::optional<std::string> FleetStore::setPackageState(const std::string& package, std::string_view state,
                                                       std::int64_t now) {
  std::optional<std::string> before;
  db_.transaction([&](SqlSession& s) {
    const auto rows = s.query("SELECT state FROM package_states WHERE package = ?", {package});
    if (rows.empty()) return;
    before = rows.front().text(0);
    // Resetting pilot_after starts the pilot count again from the results recorded after this
    // change.
    s.query("UPDATE package_states SET state = ?, changed = ?, pilot_after = ? WHERE package = ?",
            {std::string(state), now, newestResultId(s), package});
  });
  return before;
}

std::vector<std::string> FleetStore::promoteProven(const std::vector<std::string>& packages, unsigned minInstalls,
                                                   std::int64_t now) {
  std::vector<std::string> promoted;
  // A minInstalls of 0 turns promotion off.
  if (!minInstalls) return promoted;
  db_.transaction([&](SqlSession& s) {
    for (const std::string& package : packages) {
      // Only results with counted = 1 and an id above pilot_after are summed, and only while the
      // package is in pilot. For example, with minInstalls 3, four kind-1 rows and none of kind 2
      // or 3 promote the package, while a single kind-3 row blocks it.
      const auto rows = s.query(
          "SELECT COALESCE(SUM(CASE WHEN r.kind = 1 THEN 1 ELSE 0 END), 0), "
          "COALESCE(SUM(CASE WHEN r.kind IN (2, 3) THEN 1 ELSE 0 END), 0) FROM package_states p "
          "JOIN install_results r ON r.package = p.package AND r.counted = 1 AND r.id > p.pilot_after "
          "WHERE p.package = ? AND p.state = 'pilot'",
          {package});
      // The aggregate without GROUP BY returns a row of zeros for a package that is not in pilot,
      // so that package fails the minInstalls test here.
      if (rows.empty() || rows.front().integer(0) < minInstalls || rows.front().integer(1) > 0) continue;
      // The state = 'pilot' guard together with changed() means a package is reported as promoted
      // only if this update actually moved it.
      s.query("UPDATE package_states SET state = 'broad', changed = ? WHERE package = ? AND state = 'pilot'",
              {now, package});
      if (s.changed()) promoted.push_back(package);
    }
  });
  return promoted;
}

FleetOverview FleetStore::overview(std::int64_t now) {
  FleetOverview o;
  db_.transaction([&](SqlSession& s) {
    o.machines = one(s, "SELECT COUNT(*) FROM machines");
    // A machine counts as seen within the day or week when its last_seen is at least now minus 1
    // or 7 days.
    o.seenDay = one(s, "SELECT COUNT(*) FROM machines WHERE last_seen >= ?", {now - kDay});
    o.seenWeek = one(s, "SELECT COUNT(*) FROM machines WHERE last_seen >= ?", {now - 7 * kDay});
    // The SUMs are cast to BIGINT and wrapped in COALESCE, so an empty table gives 0 and both back
    // ends return an integer.
    o.runs = one(s, "SELECT COALESCE(CAST(SUM(runs) AS BIGINT), 0) FROM machines");
    const auto counts = s.query(
        "SELECT COALESCE(CAST(SUM(installs) AS BIGINT), 0), COALESCE(CAST(SUM(failures) AS BIGINT), 0), "
        "COALESCE(CAST(SUM(rollbacks) AS BIGINT), 0) FROM package_counts");
    // An aggregate query without GROUP BY returns exactly one row, so front() is always present
    // here.
    o.installs = counts.front().integer(0);
    o.failures = counts.front().integer(1);
    o.rollbacks = counts.front().integer(2);
    o.pausedPackages = one(s, "SELECT COUNT(*) FROM package_pauses WHERE paused = 1");
    o.crashReportsWeek = one(s, "SELECT COUNT(*) FROM crash_reports WHERE received >= ?", {now - 7 * kDay});
    // Only packages with at least one failure or rollback are listed. They are ranked by that
    // total, with ties broken by package name.
    for (const SqlRow& r :
         s.query("SELECT package, CAST(SUM(failures + rollbacks) AS BIGINT) AS bad FROM package_counts "
                 "GROUP BY package HAVING SUM(failures + rollbacks) > 0 ORDER BY bad DESC, package LIMIT ?",
                 {kTopCount}))
      o.worstPackages.push_back(CountedText{r.text(0), r.integer(1)});
    // Only crash reports from the last seven days are grouped, and ties are broken by signature.
    for (const SqlRow& r : s.query("SELECT signature, COUNT(*) AS n FROM crash_reports WHERE received >= ? "
                                   "GROUP BY signature ORDER BY n DESC, signature LIMIT ?",
                                   {now - 7 * kDay, kTopCount}))
      o.errorSignatures.push_back(CountedText{r.text(0), r.integer(1)});
  });
  return o;
}

Slice<MachineRow> FleetStore::machines(const MachineQuery& query) {
  // Starting with a condition that is always true lets each filter below be appended with " AND".
  std::string where = " WHERE 1 = 1";
  std::vector<SqlValue> params;
  if (!query.search.empty()) {
    where +=
        " AND (" + containsText(db_.dialect(), "host_name") + " OR " + containsText(db_.dialect(), "system_id") + ")";
    // The search text is bound twice, once for host_name and once for system_id, in placeholder
    // order.
    params.insert(params.end(), {query.search, query.search});
  }
  if (!query.ring.empty()) {
    where += " AND ring = ?";
    params.push_back(query.ring);
  }
  if (query.withoutOffer) where += " AND without_offer > 0";
  if (query.pending) where += " AND pending > 0";
  Slice<MachineRow> out;
  db_.transaction([&](SqlSession& s) {
    // The total uses the same filters without paging, so the console can count pages.
    out.total = one(s, "SELECT COUNT(*) FROM machines" + where, params);
    std::vector<SqlValue> paged = params;
    // LIMIT and OFFSET come last in the SQL, so their values are appended after the filter values.
    paged.insert(paged.end(), {query.limit, query.offset});
    for (const SqlRow& r : s.query(std::string("SELECT ") + kMachineColumns + " FROM machines" + where +
                                       machineOrder(query) + " LIMIT ? OFFSET ?",
                                   paged))
      out.rows.push_back(machineOf(r));
  });
  return out;
}

std::optional<MachineRow> FleetStore::machine(const std::string& systemId) {
  std::optional<MachineRow> out;
  db_.transaction([&](SqlSession& s) {
    const auto rows =
        s.query(std::string("SELECT ") + kMachineColumns + " FROM machines WHERE system_id = ?", {systemId});
    if (!rows.empty()) out = machineOf(rows.front());
  });
  return out;
}

std::vector<MachineDevice> FleetStore::devices(const std::string& systemId) {
  std::vector<MachineDevice> out;
  db_.transaction([&](SqlSession& s) {
    for (const SqlRow& r : s.query(
             "SELECT description, hardware_id, hardware_ids, class_name, provider, version, date, matching_device_id, "
             "has_driver, matched, offered_package FROM machine_devices WHERE system_id = ? ORDER BY ordinal",
             {systemId}))
      out.push_back(MachineDevice{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.text(6),
                                  r.text(7), r.integer(8) != 0, r.integer(9) != 0, r.text(10)});
  });
  return out;
}

std::vector<MachineRun> FleetStore::runs(const std::string& systemId, std::int64_t limit) {
  std::vector<MachineRun> out;
  db_.transaction([&](SqlSession& s) {
    // A run counts as having a restore point when any result report of that session recorded one.
    for (const SqlRow& r : s.query("SELECT s.id, s.created, s.state, (SELECT COALESCE(MAX(p.restore_point_created), "
                                   "0) FROM result_reports p WHERE p.session_id = s.id) FROM sessions s "
                                   "WHERE s.system_id = ? ORDER BY s.created DESC LIMIT ?",
                                   {systemId, limit}))
      out.push_back(MachineRun{r.text(0), r.integer(1), static_cast<int>(r.integer(2)), r.integer(3) != 0});
  });
  return out;
}

Slice<MissingDriver> FleetStore::missingDrivers(std::int64_t offset, std::int64_t limit) {
  Slice<MissingDriver> out;
  db_.transaction([&](SqlSession& s) {
    // Only devices with no driver, no catalogue match and a reported hardware id are counted.
    constexpr const char* kUnmatched =
        " FROM machine_devices WHERE matched = 0 AND has_driver = 0 AND hardware_id <> ''";
    out.total = one(s, std::string("SELECT COUNT(DISTINCT hardware_id)") + kUnmatched);
    // Hardware ids are ranked by how many distinct machines report them, not by how many device
    // rows they have.
    for (const SqlRow& r : s.query(std::string("SELECT hardware_id, COUNT(DISTINCT system_id) AS n") + kUnmatched +
                                       " GROUP BY hardware_id ORDER BY n DESC, hardware_id LIMIT ? OFFSET ?",
                                   {limit, offset})) {
      // The description is taken from any device row with that hardware id, and is empty when the
      // lookup returns nothing.
      const auto example =
          s.query("SELECT description FROM machine_devices WHERE hardware_id = ? LIMIT 1", {r.text(0)});
      out.rows.push_back(
          MissingDriver{r.text(0), example.empty() ? std::string() : example.front().text(0), r.integer(1)});
    }
  });
  return out;
}

std::map<std::string, std::int64_t> FleetStore::machinesOffered() {
  std::map<std::string, std::int64_t> out;
  db_.transaction([&](SqlSession& s) {
    // The result maps each offered package to the number of distinct machines that were offered it
    // at their last check-in.
    for (const SqlRow& r : s.query("SELECT offered_package, COUNT(DISTINCT system_id) FROM machine_devices "
                                   "WHERE offered_package <> '' GROUP BY offered_package"))
      out.emplace(r.text(0), r.integer(1));
  });
  return out;
}

Slice<CrashGroup> FleetStore::crashGroups(std::int64_t offset, std::int64_t limit) {
  Slice<CrashGroup> out;
  db_.transaction([&](SqlSession& s) {
    out.total = one(s, "SELECT COUNT(DISTINCT signature) FROM crash_reports");
    for (const SqlRow& r : s.query("SELECT signature, COUNT(*) AS n, MAX(received), MAX(id) FROM crash_reports "
                                   "GROUP BY signature ORDER BY n DESC, signature LIMIT ? OFFSET ?",
                                   {limit, offset})) {
      CrashGroup group{r.text(0), r.integer(1), r.integer(2), r.integer(3), {}};
      // Each group on the page runs one more query for its breakdown by agent version.
      for (const SqlRow& v : s.query("SELECT agent_version, COUNT(*) FROM crash_reports WHERE signature = ? "
                                     "GROUP BY agent_version",
                                     {group.signature}))
        group.byAgentVersion.emplace(v.text(0), v.integer(1));
      out.rows.push_back(std::move(group));
    }
  });
  return out;
}

std::optional<CrashReportRow> FleetStore::crashReport(std::int64_t id) {
  std::optional<CrashReportRow> out;
  db_.transaction([&](SqlSession& s) {
    const auto rows =
        s.query("SELECT id, received, remote, signature, agent_version, body FROM crash_reports WHERE id = ?", {id});
    if (!rows.empty()) {
      const SqlRow& r = rows.front();
      out = CrashReportRow{r.integer(0), r.integer(1), r.text(2), r.text(3), r.text(4), r.text(5)};
    }
  });
  return out;
}

void FleetStore::addAudit(const StoredAuditEntry& e) {
  db_.transaction([&](SqlSession& s) {
    s.query(
        "INSERT INTO audit_log(time, user_name, address, action, subject, before_value, after_value) "
        "VALUES(?,?,?,?,?,?,?)",
        {e.time, e.user, e.address, e.action, e.subject, e.before, e.after});
  });
}

Slice<StoredAuditEntry> FleetStore::audit(std::int64_t offset, std::int64_t limit) {
  Slice<StoredAuditEntry> out;
  db_.transaction([&](SqlSession& s) {
    out.total = one(s, "SELECT COUNT(*) FROM audit_log");
    // Entries are listed newest first, by id.
    for (const SqlRow& r : s.query("SELECT id, time, user_name, address, action, subject, before_value, after_value "
                                   "FROM audit_log ORDER BY id DESC LIMIT ? OFFSET ?",
                                   {limit, offset}))
      out.rows.push_back(StoredAuditEntry{r.integer(0), r.integer(1), r.text(2), r.text(3), r.text(4), r.text(5),
                                          r.text(6), r.text(7)});
  });
  return out;
}

}  // namespace kelto::service
