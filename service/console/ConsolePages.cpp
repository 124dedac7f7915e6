/*
 * Renders each console page as an HTML string: a body is built up and then passed to consolePage
 * with a title and the caller. Values from stored data go through shown or cell before they reach
 * the markup, while the fixed labels in this file are concatenated unescaped. Lists take their
 * sort headings and pager from the query fields, and pagingOf(query) picks the page. Operator
 * buttons come from actionForm, which yields nothing for a caller who may not act, so the same
 * markup serves read-only callers. The anonymous-namespace helpers are shared by the overview,
 * machine and catalogue pages.
 */
#include "console/ConsolePages.h"

#include "console/ConsoleHtml.h"
#include "pages/ResultsTable.h"

namespace kelto::service {

namespace {

// The system id is percent-encoded for the path and then HTML-escaped for the attribute: for
// example, "a b" becomes "a%20b". The link text falls back to the system id when the host name is
// empty.
std::string machineLink(const std::string& systemId, const std::string& text) {
  return "<a href=\"/console/machines/" + shown(urlComponent(systemId)) + "\">" +
         shown(text.empty() ? systemId : text) + "</a>";
}

// A paused package reads, for example, "paused (pilot)". Otherwise the state is returned as it is.
std::string stateText(const std::string& state, bool paused) {
  return paused ? "paused (" + state + ")" : state;
}

// The state, and why a paused package is paused.
std::string stateCell(const std::string& state, bool paused, const std::string& pauseReason) {
  // A paused package gets the class "state-paused" instead of its state's class. The pause reason
  // is shown only when the package is paused.
  return "<td class=\"state-" + shown(paused ? "paused" : state) + "\">" + shown(stateText(state, paused)) +
         (paused ? "<br><span class=\"muted\">" + shown(pauseReason) + "</span>" : "") + "</td>";
}

// The `empty` text is inserted unescaped, so it must be markup-free. Every caller in this file
// passes a literal.
std::string countedList(const std::vector<CountedText>& items, const std::string& empty) {
  if (items.empty()) return "<p class=\"muted\">" + empty + "</p>\n";
  std::string out = "<table><tr><th>What</th><th>Count</th></tr>\n";
  for (const CountedText& item : items) out += "<tr>" + cell(item.text) + numberCell(item.count) + "</tr>\n";
  return out + "</table>\n";
}

// Each ring's form sends the opposite of its current setting: "off" when the ring is unattended,
// "on" otherwise, with a matching button label. For a read-only caller the last cell stays empty.
std::string ringsTable(const std::vector<RingRow>& rings, const Caller& caller) {
  std::string out = "<table><tr><th>Ring</th><th>Machines</th><th>Installs</th><th></th></tr>\n";
  for (const RingRow& ring : rings)
    out += "<tr>" + cell(ring.name) + numberCell(ring.machines) +
           cell(ring.unattended ? "unattended" : "after a selection") + "<td>" +
           actionForm(caller, "rings/unattended", {{"ring", ring.name}, {"unattended", ring.unattended ? "off" : "on"}},
                      ring.unattended ? "Wait for a selection" : "Install unattended") +
           "</td></tr>\n";
  return out + "</table>\n";
}

// Uses the same codes as the JSON's session state: 1 means chosen, 2 means cancelled, and any
// other value means waiting.
std::string sessionState(int state) {
  return state == 1 ? "drivers chosen" : state == 2 ? "cancelled" : "waiting for a selection";
}

// The heading joins the creation time, the state, and the restore-point note when one was created.
std::string runSection(const MachineRunData& r) {
  std::string out = "<h3>" + shown(timeText(r.run.created)) + ": " + sessionState(r.run.state) +
                    (r.run.restorePointCreated ? ", restore point created" : "") + "</h3>\n";
  // This returns before resultsTable is called, so a run with no offers shows no results table,
  // whatever r.results holds.
  if (r.offers.empty()) return out + "<p class=\"muted\">No driver was offered.</p>\n";
  out +=
      "<table><tr><th>Device</th><th>Installed driver</th><th>Offered driver</th><th>Package</th><th>Chosen</th>"
      "</tr>\n";
  // The device column falls back to the device id. The installed column shows "none" when no
  // version is recorded, and otherwise shows the provider and version joined by a space.
  for (const StoredOffer& o : r.offers)
    out += "<tr>" + cell(o.device.empty() ? o.deviceId : o.device) +
           cell(o.installedVersion.empty() ? "none" : o.installedProvider + " " + o.installedVersion) +
           cell(o.offeredDescription + " " + o.version) + cell(o.package) + cell(o.selected ? "yes" : "no") + "</tr>\n";
  // Install results are rendered by resultsTable, placed after the offers table.
  return out + "</table>\n" + resultsTable(r.results);
}

}  // namespace

// "Installs that worked" is derived as installs minus failures: for example, 120 installs with 7
// failures shows 113. Rollbacks are not subtracted.
std::string overviewPage(const OverviewData& d, const Caller& caller) {
  const FleetOverview& f = d.fleet;
  std::string body = "<table>\n";
  const std::pair<const char*, std::int64_t> figures[] = {
      {"Machines", f.machines},
      {"Seen in the last 24 hours", f.seenDay},
      {"Seen in the last 7 days", f.seenWeek},
      {"Runs", f.runs},
      {"Installs that worked", f.installs - f.failures},
      {"Installs that failed", f.failures},
      {"Installs rolled back", f.rollbacks},
      {"Paused packages", f.pausedPackages},
      {"Crash reports this week", f.crashReportsWeek},
  };
  // The labels are literals and go into the heading cells unescaped. The values go through
  // numberCell.
  for (const auto& [label, value] : figures)
    body += "<tr><th>" + std::string(label) + "</th>" + numberCell(value) + "</tr>\n";
  body += "</table>\n<h2>Rings</h2>\n" + ringsTable(d.rings, caller);
  body += "<h2>Packages failing most</h2>\n" + countedList(f.worstPackages, "No install failed or was rolled back.");
  body += "<h2>Crash signatures this week</h2>\n" + countedList(f.errorSignatures, "No crash report this week.");
  return consolePage("Overview", caller, body);
}

// `value` yields an empty string for an absent query field. The search form then shows the current
// q, ring and filter, so submitting it keeps them.
std::string machinesPage(const Slice<MachineRow>& machines, const QueryFields& query, const Caller& caller) {
  const auto value = [&](const char* name) {
    const auto found = query.find(name);
    return found == query.end() ? std::string() : found->second;
  };
  const std::string filter = value("filter");
  const std::string ring = value("ring");
  std::string body =
      "<form method=\"get\" action=\"/console/machines\"><label>Search <input type=\"search\" name=\"q\" value=\"" +
      shown(value("q")) + "\"></label> <label>Ring <select name=\"ring\"><option value=\"\">any</option>";
  // Only "pilot" and "broad" are offered. A ring value outside these leaves no option selected, so
  // the browser shows the first one, "any".
  for (const char* name : {"pilot", "broad"})
    body += std::string("<option") + (ring == name ? " selected" : "") + ">" + name + "</option>";
  body += "</select></label> <label>Show <select name=\"filter\"><option value=\"\">all</option>";
  for (const auto& [key, label] :
       {std::pair{"without-offer", "with devices no driver fits"}, std::pair{"pending", "with updates pending"}})
    body +=
        std::string("<option value=\"") + key + "\"" + (filter == key ? " selected" : "") + ">" + label + "</option>";
  body += "</select></label> <button type=\"submit\">Show</button></form>\n";
  // Every heading gets "host" as its default sort, so with no sort field the host column counts as
  // the current sort. The three plain <th> columns and "Last result" are not sortable.
  body += "<table><tr>" + sortHeading("Host name", "host", query, "host") +
          sortHeading("System id", "system", query, "host") + sortHeading("Ring", "ring", query, "host") +
          sortHeading("Windows", "os", query, "host") + sortHeading("Last check-in", "seen", query, "host") +
          sortHeading("Devices", "devices", query, "host") + "<th>Without driver</th><th>No driver fits</th>" +
          sortHeading("Updates pending", "pending", query, "host") + "<th>Last result</th></tr>\n";
  for (const MachineRow& m : machines.rows)
    body += "<tr><td>" + machineLink(m.systemId, m.hostName) + "</td>" + cell(m.systemId) + cell(m.ring) +
            cell(m.osDetail.empty() ? m.osVersion : m.osDetail) + cell(timeText(m.lastSeen)) + numberCell(m.devices) +
            numberCell(m.withoutDriver) + numberCell(m.withoutOffer) + numberCell(m.pending) + cell(m.lastResult) +
            "</tr>\n";
  // The pager is given the slice's total, not the number of rows shown.
  body += "</table>\n" + pager(query, pagingOf(query), machines.total);
  return consolePage("Machines", caller, body);
}

// Windows shows only the version when there is no detail, and "detail (version)" otherwise.
std::string machinePage(const MachineData& d, const Caller& caller) {
  const MachineRow& m = d.machine;
  std::string body = "<table>\n";
  const std::pair<const char*, std::string> facts[] = {
      {"System id", m.systemId},
      {"Windows", m.osDetail.empty() ? m.osVersion : m.osDetail + " (" + m.osVersion + ")"},
      {"Ring", m.ring + (m.ringPinned ? ", set by an operator" : ", by the settings' rules")},
      {"First check-in", timeText(m.firstSeen)},
      {"Last check-in", timeText(m.lastSeen)},
      {"Runs", std::to_string(m.runs)},
      {"Last result", m.lastResult},
  };
  for (const auto& [label, value] : facts) body += "<tr><th>" + std::string(label) + "</th>" + cell(value) + "</tr>\n";
  body += "</table>\n";
  // There is one move form for each of the two rings the machine is not in. A machine in some
  // other ring gets both forms.
  for (const char* ring : {"pilot", "broad"})
    if (m.ring != ring)
      body += actionForm(caller, "machines/ring", {{"machine", m.systemId}, {"ring", ring}},
                         std::string("Move to the ") + ring + " ring");
  body +=
      "<h2>Devices as of the last check-in</h2>\n<table><tr><th>Device</th><th>Hardware ids</th><th>Class</th>"
      "<th>Driver provider</th><th>Version</th><th>Date</th><th>Installed for</th><th>Offered</th></tr>\n";
  // The offered column shows the package name when one was offered. It stays blank when an
  // installed driver matched but nothing was offered, and reads "no driver fits" when neither
  // holds.
  for (const MachineDevice& dev : d.devices)
    body += "<tr>" + cell(dev.description) + cell(dev.hardwareIds) + cell(dev.className) +
            cell(dev.hasDriver ? dev.provider : "no driver") + cell(dev.version) + cell(dev.date) +
            cell(dev.matchingDeviceId) +
            cell(!dev.offeredPackage.empty() ? dev.offeredPackage
                 : dev.matched               ? ""
                                             : "no driver fits") +
            "</tr>\n";
  body += "</table>\n<h2>Runs still stored</h2>\n";
  // An empty run list gets a note instead of sections. Otherwise there is one runSection per
  // stored run, in the given order.
  if (d.runs.empty()) body += "<p class=\"muted\">None: sessions are kept for the session lifetime.</p>\n";
  for (const MachineRunData& run : d.runs) body += runSection(run);
  // The title falls back to the system id when the host name is empty.
  return consolePage(m.hostName.empty() ? m.systemId : m.hostName, caller, body);
}

// Rows are shown in the order given and have no sort headings; only the pager reads the query.
std::string missingDriversPage(const Slice<MissingDriver>& missing, const QueryFields& query, const Caller& caller) {
  std::string body =
      "<p>Hardware ids of devices without a driver that no catalogue driver fits, most machines first: what to add "
      "to the catalogue next.</p>\n<table><tr><th>Hardware id</th><th>Device</th><th>Machines</th></tr>\n";
  for (const MissingDriver& m : missing.rows)
    body += "<tr>" + cell(m.hardwareId) + cell(m.description) + numberCell(m.machines) + "</tr>\n";
  body += "</table>\n" + pager(query, pagingOf(query), missing.total);
  return consolePage("Devices without a driver", caller, body);
}

std::string cataloguePage(const CatalogueData& data, const QueryFields& query, const Caller& caller) {
  // Every sortable column here defaults to sorting by "name".
  std::string body = "<table><tr>" + sortHeading("Package", "name", query, "name") +
                     "<th>INFs (DriverVer, decorations)</th><th>Hardware ids</th>" +
                     sortHeading("Machines offered it", "machines", query, "name") + "<th>Installs</th>" +
                     sortHeading("Failure share", "failures", query, "name") +
                     sortHeading("State", "state", query, "name") + "<th>SHA-256</th><th></th></tr>\n";
  for (const CataloguePackageData& p : data.packages) {
    std::string infs;
    for (const CatalogueInfData& inf : p.infs) {
      std::string decorations;
      // The decorations are joined with ", " before escaping. An INF with none leaves an empty
      // part after the "; ".
      for (const std::string& d : inf.decorations) decorations += (decorations.empty() ? "" : ", ") + d;
      infs += shown(inf.path) + " <span class=\"muted\">" + shown(inf.provider + ", " + inf.driverVer) + "; " +
              shown(decorations) + "</span><br>";
    }
    std::string ids;
    for (const std::string& id : p.hardwareIds) ids += shown(id) + "<br>";
    std::string actions;
    // The actions depend on state. Promote appears only in kPilotState. Pause or Resume appears
    // only for packages in the catalogue, chosen by the current paused flag. Block appears in
    // every state but kBlockedState. For example, a paused pilot package in the catalogue gets
    // Promote, Resume and Block.
    if (p.state == kPilotState) actions += actionForm(caller, "packages/promote", {{"package", p.package}}, "Promote");
    if (p.inCatalogue)
      actions += p.paused ? actionForm(caller, "packages/resume", {{"package", p.package}}, "Resume")
                          : actionForm(caller, "packages/pause", {{"package", p.package}}, "Pause");
    if (p.state != kBlockedState) actions += actionForm(caller, "packages/block", {{"package", p.package}}, "Block");
    // The failure share is failurePercent's integer result printed with a "%" sign.
    body += "<tr>" + cell(p.package) + "<td>" + infs + "</td><td>" + ids + "</td>" + numberCell(p.machines) +
            numberCell(p.installs) + "<td class=\"n\">" +
            std::to_string(failurePercent(p.installs, p.failures, p.rollbacks)) + "%</td>" +
            stateCell(p.state, p.paused, p.pauseReason) + cell(p.sha256) + "<td>" + actions + "</td></tr>\n";
  }
  body += "</table>\n" + pager(query, pagingOf(query), data.total);
  return consolePage("Catalogue", caller, body);
}

std::string crashGroupsPage(const Slice<CrashGroup>& groups, const QueryFields& query, const Caller& caller) {
  std::string body = "<table><tr><th>Signature</th><th>Reports</th><th>By agent version</th><th>Newest</th></tr>\n";
  // Versions are listed as "v: n" pairs separated by commas, and an empty version is shown as
  // "unknown".
  for (const CrashGroup& g : groups.rows) {
    std::string versions;
    for (const auto& [version, count] : g.byAgentVersion)
      versions += (versions.empty() ? "" : ", ") + (version.empty() ? std::string("unknown") : version) + ": " +
                  std::to_string(count);
    // The newest report is linked by its numeric id, so the path needs no encoding.
    body += "<tr>" + cell(g.signature) + numberCell(g.reports) + cell(versions) +
            "<td><a href=\"/console/crash-reports/" + std::to_string(g.newestId) + "\">" + shown(timeText(g.newest)) +
            "</a></td></tr>\n";
  }
  body += "</table>\n" + pager(query, pagingOf(query), groups.total);
  return consolePage("Crash reports", caller, body);
}

std::string crashReportPage(const CrashReportRow& r, const Caller& caller) {
  // The report body goes escaped inside <pre>, so its line breaks and spacing are shown as
  // received.
  std::string body = "<table><tr><th>Received</th>" + cell(timeText(r.received)) + "</tr><tr><th>From</th>" +
                     cell(r.remote) + "</tr><tr><th>Signature</th>" + cell(r.signature) +
                     "</tr><tr><th>Agent version</th>" + cell(r.agentVersion) + "</tr></table>\n<pre>" + shown(r.body) +
                     "</pre>\n";
  return consolePage("Crash report " + std::to_string(r.id), caller, body);
}

std::string auditPage(const Slice<StoredAuditEntry>& entries, const QueryFields& query, const Caller& caller) {
  std::string body =
      "<table><tr><th>When</th><th>Who</th><th>From</th><th>Action</th><th>Subject</th>"
      "<th>Before</th><th>After</th></tr>\n";
  // Each audit field goes through cell and is escaped. The before and after values are shown as
  // the text stored in the entry.
  for (const StoredAuditEntry& e : entries.rows)
    body += "<tr>" + cell(timeText(e.time)) + cell(e.user) + cell(e.address) + cell(e.action) + cell(e.subject) +
            cell(e.before) + cell(e.after) + "</tr>\n";
  body += "</table>\n" + pager(query, pagingOf(query), entries.total);
  return consolePage("Audit log", caller, body);
}

// The title is "Done" only for status 200. Every other status shows "Not done" with the escaped
// message.
std::string actionOutcomePage(const ActionOutcome& outcome, const Caller& caller) {
  return consolePage(outcome.status == 200 ? "Done" : "Not done", caller,
                     "<p>" + shown(outcome.message) + "</p>\n<p><a href=\"/console/\">Back to the overview</a></p>");
}

// The message is escaped. The title is passed to consolePage unchanged.
std::string consoleMessagePage(const std::string& title, const std::string& message, const Caller& caller) {
  return consolePage(title, caller, "<p>" + shown(message) + "</p>");
}

}  // namespace kelto::service
