/*
 * Renders the service's HTML pages as strings, each finished by htmlPage. They cover the selection
 * form with one row per offer, the summary shown once a session is decided, the feedback form over
 * the session's install results, and short fixed pages. Stored text passes through escapeHtml
 * before it reaches markup. The selection form posts offer checkboxes and an action button to the
 * session's driversearch address, and the feedback form posts a rating and a comment.
 */
#include "pages/Pages.h"

#include "catalogue/Matcher.h"
#include "formats/Escape.h"
#include "pages/Html.h"
#include "pages/ResultsTable.h"

#include <cstdio>

namespace kelto::service {

namespace {

// An empty value is shown as "-" so no cell looks blank.
std::string cell(const std::string& text) {
  return "<td>" + escapeHtml(text.empty() ? "-" : text) + "</td>";
}

std::string installedCell(const StoredOffer& o) {
  // "none" appears only when all three installed fields are empty; otherwise each missing part
  // gets its own placeholder.
  if (o.installedDescription.empty() && o.installedDate.empty() && o.installedVersion.empty()) return "<td>none</td>";
  std::string out = "<td>" + escapeHtml(o.installedDescription.empty() ? "(no description)" : o.installedDescription);
  out += "<br><span class=\"rank\">" + escapeHtml(o.installedDate.empty() ? "no date" : o.installedDate) + ", " +
         escapeHtml(o.installedVersion.empty() ? "no version" : o.installedVersion) + ", rank " +
         formatRank(o.installedRank) + "</span></td>";
  return out;
}

}  // namespace

std::string formatSize(std::int64_t bytes) {
  char buffer[48];
  // Thresholds are binary: 500 gives "500 bytes", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB";
  // a negative size falls to the bytes branch.
  if (bytes >= 1024 * 1024)
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  else if (bytes >= 1024)
    std::snprintf(buffer, sizeof buffer, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  else
    std::snprintf(buffer, sizeof buffer, "%lld bytes", static_cast<long long>(bytes));
  return buffer;
}

namespace {

constexpr const char* kUnattendedNote =
    "<p class=\"note\">This computer's ring installs drivers unattended: the recommended drivers are chosen for it "
    "without waiting for a selection.</p>\n";

}  // namespace

std::string selectionPage(const StoredSession& session, const std::vector<StoredOffer>& offers, bool unattended) {
  std::string body = unattended ? kUnattendedNote : "";
  const std::string host = session.hostName.empty() ? std::string("this computer") : session.hostName;
  body += "<form method=\"post\" action=\"/driversearch/id/" + escapeHtml(session.id) + "\">\n";
  // With no offers the form has no table and no Install button, only Cancel.
  if (offers.empty()) {
    body += "<p>No newer drivers were found for " + escapeHtml(host) + ".</p>\n";
  } else {
    body += "<p>Newer drivers were found for " + escapeHtml(host) +
            ". Recommended ones are selected; choose the drivers to install.</p>\n";
    body +=
        "<table><thead><tr><th>Install</th><th>Device</th><th>Installed driver</th><th>Offered driver</th>"
        "<th>Provider</th><th>Date</th><th>Version</th><th>Package size</th></tr></thead><tbody>\n";
    for (const auto& o : offers) {
      // The id ties the device label to its checkbox. The value is the ordinal that selectionPost
      // matches against the stored offers.
      const std::string id = "offer-" + std::to_string(o.ordinal);
      body += "<tr><td><input type=\"checkbox\" name=\"offer\" value=\"" + std::to_string(o.ordinal) + "\" id=\"" + id +
              "\"" + (o.recommended ? " checked" : "") + "></td>";
      // The device name falls back to the hardware id when it is empty.
      body += "<td><label for=\"" + id + "\">" + escapeHtml(o.device.empty() ? o.deviceId : o.device) +
              "</label><br><span class=\"rank\">" + escapeHtml(o.deviceId) + "</span></td>";
      body += installedCell(o);
      // The decoration and its comma appear only when the decoration is non-empty.
      body += "<td>" + escapeHtml(o.offeredDescription) + "<br><span class=\"rank\">" +
              (o.decoration.empty() ? "" : escapeHtml(o.decoration) + ", ") + "rank " + formatRank(o.rank) +
              (o.recommended ? ", recommended" : "") + "</span></td>";
      body += cell(o.provider) + cell(o.date) + cell(o.version) + cell(formatSize(o.size)) + "</tr>\n";
    }
    body += "</tbody></table>\n";
    body += "<button type=\"submit\" name=\"action\" value=\"install\">Install selected</button>";
  }
  body += "<button type=\"submit\" name=\"action\" value=\"cancel\">Cancel</button>\n</form>";
  return htmlPage("Driver updates", body);
}

std::string selectionDecidedPage(const StoredSession& session, const std::vector<StoredOffer>& offers,
                                 bool unattended) {
  std::string body;
  // A cancelled session reports nothing to install, whatever its offers say.
  if (session.state == SessionState::Cancelled) {
    body = "<p>The driver update was cancelled. Nothing will be installed.</p>";
  } else {
    std::size_t count = 0;
    std::string list;
    // Only offers marked selected are listed, and the count picks the wording: 1 gives "driver",
    // any other count "drivers".
    for (const auto& o : offers)
      if (o.selected) {
        ++count;
        list += "<li>" + escapeHtml(o.offeredDescription) + " for " + escapeHtml(o.device) + "</li>";
      }
    if (count == 0) {
      body = "<p>No drivers were selected. Nothing will be installed.</p>";
    } else {
      body = "<p>The agent now downloads and installs " + std::to_string(count) +
             (count == 1 ? " driver" : " drivers") + ":</p><ul>" + list + "</ul><p>You can close this page.</p>";
    }
  }
  // The unattended note goes above either branch's text.
  return htmlPage("Driver selection received", (unattended ? kUnattendedNote : "") + body);
}

std::string unknownSessionPage() {
  return htmlPage("Unknown session",
                  "<p>This driver search session does not exist or has expired. "
                  "Start the update again from the agent's tray icon.</p>");
}

std::string feedbackPage(const std::string& sessionId, const std::string& error,
                         const std::vector<StoredInstallResult>& results) {
  // resultsTable returns an empty string when nothing was reported, so the table appears only
  // after the agent has sent results.
  std::string body = resultsTable(results);
  if (!error.empty()) body += "<p><strong>" + escapeHtml(error) + "</strong></p>\n";
  body += "<form method=\"post\" action=\"/feedback/id/" + escapeHtml(sessionId) +
          "\">\n<p>How did the update go?</p>\n<p>";
  static const char* const kLabels[] = {"1 - failed", "2 - poor", "3 - fair", "4 - good", "5 - excellent"};
  // In HTML, required on one radio button makes the whole rating group required in the browser;
  // feedbackPost still checks the rating itself.
  for (int r = 1; r <= 5; ++r)
    body += "<label><input type=\"radio\" name=\"rating\" value=\"" + std::to_string(r) + "\"" +
            (r == 5 ? " required" : "") + "> " + kLabels[r - 1] + "</label> ";
  body +=
      "</p>\n<p><label for=\"comment\">Comment (optional)</label><br>"
      "<textarea id=\"comment\" name=\"comment\" rows=\"4\" cols=\"60\" maxlength=\"2000\"></textarea></p>\n"
      "<button type=\"submit\">Send feedback</button>\n</form>";
  return htmlPage("Your feedback", body);
}

std::string feedbackThanksPage() {
  return htmlPage("Thank you", "<p>Your feedback has been recorded.</p>");
}

std::string crashReportThanksPage() {
  return htmlPage("Thank you", "<p>The crash report has been received.</p>");
}

std::string notFoundPage() {
  return htmlPage("Not found", "<p>There is nothing at this address.</p>");
}

std::string homePage() {
  return htmlPage("Kelto driver service",
                  "<p>This service finds driver updates for computers running the Kelto agent. "
                  "Start an update from the agent's tray icon.</p>");
}

}  // namespace kelto::service
