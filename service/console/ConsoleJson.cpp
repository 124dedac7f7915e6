/*
 * Turns the console's query results into the API's JSON text, with one public function per kind of
 * record. Each function builds a tree of JsonWriter values and serialises it once with str().
 * Paged lists go through sliceJson, which wraps them as {"total":…,"items":[…]}. The machine
 * detail reuses machineObject and appends its device and run arrays, so it carries every field of
 * a list row. A child writer is serialised when it is attached, so it must be complete before
 * nested or element is called. Any action outcome whose status is not 200 becomes the {"error":…}
 * shape that errorJson builds.
 */
#include "console/ConsoleJson.h"

#include "console/Json.h"

namespace kelto::service {

namespace {

// "total" is the slice's own total, not the number of rows written. For example, a page of 3 rows
// may carry a total of 120.
template <class Row, class Write>
std::string sliceJson(const Slice<Row>& slice, Write write) {
  JsonWriter rows = JsonWriter::array();
  for (const Row& row : slice.rows) rows.element(write(row));
  return JsonWriter::object().integer("total", slice.total).nested("items", rows).str();
}

// The JSON keys do not always follow the member names: ringPinned becomes "ring_set_by_operator"
// and withoutOffer becomes "devices_no_driver_fits". Renaming a key changes the API.
JsonWriter machineObject(const MachineRow& m) {
  JsonWriter o = JsonWriter::object();
  o.text("system_id", m.systemId)
      .text("host_name", m.hostName)
      .text("os_version", m.osVersion)
      .text("os_detail", m.osDetail)
      .text("ring", m.ring)
      .boolean("ring_set_by_operator", m.ringPinned)
      .integer("first_seen", m.firstSeen)
      .integer("last_seen", m.lastSeen)
      .integer("runs", m.runs)
      .integer("devices", m.devices)
      .integer("devices_without_driver", m.withoutDriver)
      .integer("devices_no_driver_fits", m.withoutOffer)
      .integer("updates_pending", m.pending)
      .text("last_result", m.lastResult);
  // The writer is returned before serialisation, so machineJson can still append "device_list" and
  // "runs" to it.
  return o;
}

JsonWriter ringObject(const RingRow& r) {
  JsonWriter o = JsonWriter::object();
  o.text("name", r.name).boolean("unattended", r.unattended).integer("machines", r.machines);
  return o;
}

// The `name` parameter becomes the key of the text member. The same helper therefore yields items
// such as {"package":…,"count":n} or {"signature":…,"count":n}.
JsonWriter countedArray(const std::vector<CountedText>& items, const char* name) {
  JsonWriter out = JsonWriter::array();
  for (const CountedText& item : items) {
    JsonWriter o = JsonWriter::object();
    o.text(name, item.text).integer("count", item.count);
    out.element(o);
  }
  return out;
}

// This helper serves both the driver before and the driver after an install result.
JsonWriter driverObject(const StoredDriverFacts& d) {
  JsonWriter o = JsonWriter::object();
  o.text("inf_path", d.infPath)
      .text("version", d.driverVersion)
      .text("date", d.driverDate)
      .text("provider", d.providerName);
  return o;
}

// The offers and results arrays are filled first, then attached under "offers" and "results" of
// the run object.
JsonWriter runObject(const MachineRunData& r) {
  JsonWriter offers = JsonWriter::array();
  for (const StoredOffer& o : r.offers) {
    JsonWriter offer = JsonWriter::object();
    offer.text("device", o.device)
        .text("device_id", o.deviceId)
        .text("installed_version", o.installedVersion)
        .text("offered", o.offeredDescription)
        .text("version", o.version)
        .text("package", o.package)
        .boolean("recommended", o.recommended)
        .boolean("selected", o.selected);
    offers.element(offer);
  }
  JsonWriter results = JsonWriter::array();
  for (const StoredInstallResult& res : r.results) {
    JsonWriter result = JsonWriter::object();
    result.text("package", res.package)
        .text("hardware_id", res.hardwareId)
        .text("outcome", res.outcome)
        .integer("windows_error", res.windowsError)
        .text("reason", res.reason)
        .text("device", res.device)
        .nested("driver_before", driverObject(res.before))
        .nested("driver_after", driverObject(res.after));
    results.element(result);
  }
  JsonWriter o = JsonWriter::object();
  // State 1 maps to "selected" and 2 to "cancelled". Every other value, 0 included, maps to
  // "waiting". The HTML page uses other words for the same codes.
  o.text("session_id", r.run.sessionId)
      .integer("created", r.run.created)
      .text("state", r.run.state == 1   ? "selected"
                     : r.run.state == 2 ? "cancelled"
                                        : "waiting")
      .boolean("restore_point_created", r.run.restorePointCreated)
      .nested("offers", offers)
      .nested("results", results);
  return o;
}

}  // namespace

// "installs" is the raw count here. The overview page instead shows installs minus failures as the
// installs that worked. The rings come from data.rings, not from the fleet figures.
std::string overviewJson(const OverviewData& d) {
  const FleetOverview& f = d.fleet;
  JsonWriter rings = JsonWriter::array();
  for (const RingRow& r : d.rings) rings.element(ringObject(r));
  return JsonWriter::object()
      .integer("machines", f.machines)
      .integer("seen_last_day", f.seenDay)
      .integer("seen_last_week", f.seenWeek)
      .integer("runs", f.runs)
      .integer("installs", f.installs)
      .integer("installs_failed", f.failures)
      .integer("installs_rolled_back", f.rollbacks)
      .integer("paused_packages", f.pausedPackages)
      .integer("crash_reports_this_week", f.crashReportsWeek)
      .nested("worst_packages", countedArray(f.worstPackages, "package"))
      .nested("crash_signatures_this_week", countedArray(f.errorSignatures, "signature"))
      .nested("rings", rings)
      .str();
}

// machineObject is passed as the row writer, so list rows and the detail page share one set of
// keys.
std::string machinesJson(const Slice<MachineRow>& machines) {
  return sliceJson(machines, machineObject);
}

// The device key names also differ from the members: matchingDeviceId becomes "installed_for" and
// matched becomes "a_driver_fits".
std::string machineJson(const MachineData& d) {
  JsonWriter devices = JsonWriter::array();
  for (const MachineDevice& dev : d.devices) {
    JsonWriter o = JsonWriter::object();
    o.text("description", dev.description)
        .text("hardware_ids", dev.hardwareIds)
        .text("class", dev.className)
        .boolean("has_driver", dev.hasDriver)
        .text("provider", dev.provider)
        .text("version", dev.version)
        .text("date", dev.date)
        .text("installed_for", dev.matchingDeviceId)
        .boolean("a_driver_fits", dev.matched)
        .text("offered_package", dev.offeredPackage);
    devices.element(o);
  }
  JsonWriter runs = JsonWriter::array();
  for (const MachineRunData& r : d.runs) runs.element(runObject(r));
  // The result holds both "devices", an integer count from the machine row, and "device_list", the
  // array built above.
  return machineObject(d.machine).nested("device_list", devices).nested("runs", runs).str();
}

std::string missingDriversJson(const Slice<MissingDriver>& missing) {
  return sliceJson(missing, [](const MissingDriver& m) {
    JsonWriter o = JsonWriter::object();
    o.text("hardware_id", m.hardwareId).text("device", m.description).integer("machines", m.machines);
    return o;
  });
}

// CatalogueData has packages and a total rather than Slice rows, so this builds the same
// total/items shape by hand instead of calling sliceJson.
std::string catalogueJson(const CatalogueData& data) {
  JsonWriter packages = JsonWriter::array();
  for (const CataloguePackageData& p : data.packages) {
    JsonWriter infs = JsonWriter::array();
    for (const CatalogueInfData& inf : p.infs) {
      JsonWriter decorations = JsonWriter::array();
      // Decorations and hardware ids are written as bare strings through element(string_view),
      // which quotes and escapes each one.
      for (const std::string& d : inf.decorations) decorations.element(d);
      JsonWriter o = JsonWriter::object();
      o.text("path", inf.path)
          .text("provider", inf.provider)
          .text("class", inf.className)
          .text("driver_ver", inf.driverVer)
          .nested("decorations", decorations);
      infs.element(o);
    }
    JsonWriter ids = JsonWriter::array();
    for (const std::string& id : p.hardwareIds) ids.element(id);
    JsonWriter o = JsonWriter::object();
    // The size is cast because integer() takes std::int64_t.
    o.text("package", p.package)
        .boolean("in_catalogue", p.inCatalogue)
        .text("sha256", p.sha256)
        .integer("size", static_cast<std::int64_t>(p.size))
        .nested("infs", infs)
        .nested("hardware_ids", ids)
        .integer("machines_offered", p.machines)
        .integer("installs", p.installs)
        .integer("failures", p.failures)
        .integer("rollbacks", p.rollbacks)
        .text("state", p.state)
        .boolean("paused", p.paused)
        .text("pause_reason", p.pauseReason);
    packages.element(o);
  }
  return JsonWriter::object().integer("total", data.total).nested("items", packages).str();
}

std::string crashGroupsJson(const Slice<CrashGroup>& groups) {
  return sliceJson(groups, [](const CrashGroup& g) {
    JsonWriter versions = JsonWriter::object();
    // by_agent_version is an object keyed by version string. An empty version stays the key "",
    // whereas the HTML page shows it as "unknown".
    for (const auto& [version, count] : g.byAgentVersion) versions.integer(version, count);
    JsonWriter o = JsonWriter::object();
    o.text("signature", g.signature)
        .integer("reports", g.reports)
        .integer("newest", g.newest)
        .integer("newest_id", g.newestId)
        .nested("by_agent_version", versions);
    return o;
  });
}

// The crash body is written as one escaped JSON string, whatever it contains.
std::string crashReportJson(const CrashReportRow& r) {
  return JsonWriter::object()
      .integer("id", r.id)
      .integer("received", r.received)
      .text("remote", r.remote)
      .text("signature", r.signature)
      .text("agent_version", r.agentVersion)
      .text("body", r.body)
      .str();
}

// before and after are written as the audit entry stores them, as text.
std::string auditJson(const Slice<StoredAuditEntry>& entries) {
  return sliceJson(entries, [](const StoredAuditEntry& e) {
    JsonWriter o = JsonWriter::object();
    o.integer("id", e.id)
        .integer("time", e.time)
        .text("user", e.user)
        .text("address", e.address)
        .text("action", e.action)
        .text("subject", e.subject)
        .text("before", e.before)
        .text("after", e.after);
    return o;
  });
}

// Unlike the sliced lists, this result has "items" but no "total".
std::string ringsJson(const std::vector<RingRow>& rings) {
  JsonWriter out = JsonWriter::array();
  for (const RingRow& r : rings) out.element(ringObject(r));
  return JsonWriter::object().nested("items", out).str();
}

// When the status is not 200, only the message survives, as {"error":…}; subject, before and after
// are dropped.
std::string actionOutcomeJson(const ActionOutcome& outcome) {
  if (outcome.status != 200) return errorJson(outcome.message);
  return JsonWriter::object()
      .text("message", outcome.message)
      .text("subject", outcome.subject)
      .text("before", outcome.before)
      .text("after", outcome.after)
      .str();
}

// Shared by actionOutcomeJson and by any other caller that needs an error body.
std::string errorJson(const std::string& message) {
  return JsonWriter::object().text("error", message).str();
}

}  // namespace kelto::service
