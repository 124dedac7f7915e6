/*
 * Turns the install results an agent reported for a session into an HTML table, one row per
 * driver. Each outcome code is mapped to a sentence through a fixed table, and rolled-back results
 * get their own wording. A code not in the table is shown as escaped text.
 */
#include "pages/ResultsTable.h"

#include "formats/Escape.h"

#include <string_view>

namespace kelto::service {

namespace {

struct OutcomeText {
  std::string_view outcome;
  std::string_view shown;
};

// Outcome codes and the sentences shown for them; codes not listed fall through to the raw text.
constexpr OutcomeText kOutcomes[] = {
    {"installed", "Installed"},
    {"restart-needed", "Installed; takes effect after a restart"},
    {"failed", "Not installed"},
    {"unpack-failed", "Not installed: the package could not be unpacked"},
    {"skipped", "Skipped"},
    {"tool-refused", "Not installed: a tool of the agent failed its check"},
    {"package-refused", "Not installed: the package failed its authenticity check"},
};

std::string outcomeText(const StoredInstallResult& result) {
  const std::string& outcome = result.outcome;
  // Rolled-back results skip the table: "failed" means the rollback itself failed, and any other
  // outcome counts as rolled back.
  if (result.kind == ResultKind::RolledBack) return outcome == "failed" ? "Could not be rolled back" : "Rolled back";
  for (const OutcomeText& o : kOutcomes)
    if (o.outcome == outcome) return std::string(o.shown);
  // Table sentences are constant and go in as they are, while a code not listed is escaped.
  return escapeHtml(outcome);
}

// Unlike the cell in Pages, this one leaves empty text as an empty cell.
std::string cell(const std::string& text) {
  return "<td>" + escapeHtml(text) + "</td>";
}

}  // namespace

std::string resultsTable(const std::vector<StoredInstallResult>& results) {
  if (results.empty()) return {};
  std::string html =
      "<h2>What was installed</h2>\n<table>\n<tr><th>Device</th><th>Hardware id</th><th>Driver</th>"
      "<th>Result</th><th>Details</th></tr>\n";
  for (const StoredInstallResult& r : results) {
    // The version after the install is preferred, and the version before is used when the after
    // version is empty.
    const std::string& version = r.after.driverVersion.empty() ? r.before.driverVersion : r.after.driverVersion;
    // The version is appended to the inf path, after a comma, only when there is one.
    html += "<tr>" + cell(r.device) + cell(r.hardwareId) + cell(r.infPath + (version.empty() ? "" : ", " + version)) +
            "<td>" + outcomeText(r) + "</td>" + cell(r.reason) + "</tr>\n";
  }
  return html + "</table>\n";
}

}  // namespace kelto::service
