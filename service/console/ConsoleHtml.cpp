/*
 * Builds the HTML that every console page shares: the frame with navigation, the signed-in user
 * and a sign-out form, plus the stylesheet. Small helpers cover escaped cells, times, links that
 * keep the current query, sortable headings, pagers and action buttons. Text from the data goes
 * through shown, which escapes it. Query links drop the page number, so any change of sort or
 * filter lands on page 1.
 */
#include "console/ConsoleHtml.h"

#include "accounts/Roles.h"
#include "console/Json.h"
#include "formats/Escape.h"

#include <ctime>

namespace kelto::service {

namespace {

constexpr std::pair<const char*, const char*> kNavigation[] = {
    {"/console/", "Overview"},
    {"/console/machines", "Machines"},
    {"/console/missing-drivers", "Devices without a driver"},
    {"/console/catalogue", "Catalogue"},
    {"/console/crash-reports", "Crash reports"},
    {"/console/audit", "Audit log"},
};

}  // namespace

std::string consolePage(std::string_view title, const Caller& caller, std::string_view bodyHtml) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<link rel=\"stylesheet\" href=\"/console/console.css\"><title>";
  out += shown(title) + " - Kelto console</title></head><body>\n<nav>";
  // The navigation targets and labels are fixed text, so they go in unescaped.
  for (const auto& [path, label] : kNavigation) out += "<a href=\"" + std::string(path) + "\">" + label + "</a> ";
  // Who is signed in, their account and, for an admin, the users; the sign-out form carries the CSRF token too.
  out += "<span class=\"who\"><a id=\"user\" href=\"/console/account\">" + shown(caller.user) +
         "</a> (<span id=\"role\">" + std::string(roleName(caller.role)) + "</span>)";
  if (mayAct(caller.role, Role::Admin)) out += " <a href=\"/console/users\">Users</a>";
  out +=
      " <form class=\"signout\" method=\"post\" action=\"/console/logout\"><input type=\"hidden\" name=\"csrf\" "
      "value=\"" +
      escapeHtml(caller.csrfToken) + "\"><button type=\"submit\">Sign out</button></form></span></nav>\n<h1>" +
      shown(title) + "</h1>\n";
  // Appended as is, so every piece of data inside must already be escaped by the caller.
  out += bodyHtml;
  return out + "\n</body></html>\n";
}

std::string consoleStylesheet() {
  return "body{font-family:sans-serif;margin:1.5em;color:#222}\n"
         "nav{margin-bottom:1em;padding-bottom:.5em;border-bottom:1px solid #ccc}\n"
         "nav a{margin-right:1em}\n.who{float:right;color:#666}\n"
         "table{border-collapse:collapse;margin:1em 0}\n"
         "th,td{border:1px solid #ccc;padding:.3em .5em;text-align:left;vertical-align:top}\n"
         "th{background:#f0f0f0}\ntd.n{text-align:right}\n.muted{color:#666;font-size:.85em}\n"
         "pre{white-space:pre-wrap;background:#f8f8f8;padding:1em;border:1px solid #ddd}\n"
         "form.inline,form.signout{display:inline}\n.state-paused,.state-blocked{color:#a00}\n.state-pilot{color:#a60}"
         "\n"
         ".pager a{margin:0 .5em}\n";
}

std::string shown(std::string_view text) {
  return escapeHtml(utf8Text(text));
}

std::string cell(std::string_view text) {
  return "<td>" + shown(text) + "</td>";
}

std::string numberCell(std::int64_t value) {
  return "<td class=\"n\">" + std::to_string(value) + "</td>";
}

std::string timeText(std::int64_t seconds) {
  // Zero stands for no time. Other values are shown in UTC to the minute, so 86400 gives
  // "1970-01-02 00:00 UTC".
  if (seconds == 0) return "never";
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
  return text;
}

std::string urlComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // The byte is read unsigned, so a high byte maps to two hex digits, as the UTF-8 bytes of é
    // become "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string queryLink(const QueryFields& query, const QueryFields& changes) {
  QueryFields merged = query;
  merged.erase("page");
  for (const auto& [name, value] : changes) merged[name] = value;
  std::string link = "?";
  for (const auto& [name, value] : merged) {
    // An empty value leaves its name out, so a change to "" removes a field from the link.
    if (value.empty()) continue;
    link += (link.size() > 1 ? "&" : "") + urlComponent(name) + "=" + urlComponent(value);
  }
  // The link is escaped for use inside an href attribute, which turns "&" into "&amp;".
  return escapeHtml(link);
}

std::string sortHeading(std::string_view label, std::string_view key, const QueryFields& query,
                        std::string_view defaultSort) {
  const auto sort = query.find("sort");
  // A heading is current when its key equals the sort field, or when no sort is given and it is
  // the default.
  const bool current = (sort == query.end() ? defaultSort : std::string_view(sort->second)) == key;
  const auto dir = query.find("dir");
  const bool descending = dir != query.end() && dir->second == "desc";
  // Clicking the current column while it is ascending asks for descending, and any other click
  // asks for ascending; with ?sort=machines, the machines heading shows an up arrow and links to
  // dir=desc.
  const std::string next = current && !descending ? "desc" : "asc";
  return "<th><a href=\"" + queryLink(query, {{"sort", std::string(key)}, {"dir", next}}) + "\">" + escapeHtml(label) +
         (current ? (descending ? " &#9660;" : " &#9650;") : "") + "</a></th>";
}

std::string pager(const QueryFields& query, const Paging& paging, std::int64_t total) {
  // The page count is the ceiling of total over perPage, and at least 1: 120 rows at 50 give 3
  // pages, and 0 rows give 1. perPage must be above 0, which pagingOf ensures.
  const std::int64_t pages = std::max<std::int64_t>(1, (total + paging.perPage - 1) / paging.perPage);
  std::string out = "<p class=\"pager\">" + std::to_string(total) + " in all; page " + std::to_string(paging.page) +
                    " of " + std::to_string(pages);
  if (paging.page > 1)
    out +=
        " <a rel=\"prev\" href=\"" + queryLink(query, {{"page", std::to_string(paging.page - 1)}}) + "\">Previous</a>";
  if (paging.page < pages)
    out += " <a rel=\"next\" href=\"" + queryLink(query, {{"page", std::to_string(paging.page + 1)}}) + "\">Next</a>";
  return out + "</p>\n";
}

std::string actionForm(const Caller& caller, std::string_view action,
                       const std::vector<std::pair<std::string, std::string>>& fields, std::string_view button) {
  // Read-only roles get no button at all, and run still refuses them with 403 on its own.
  if (!mayAct(caller.role, Role::Operator)) return {};
  // The form posts to the path that page routes to ConsoleActions::run, and it carries the
  // caller's CSRF token.
  std::string out = "<form class=\"inline\" method=\"post\" action=\"/console/" + std::string(action) +
                    "\"><input type=\"hidden\" name=\"csrf\" value=\"" + escapeHtml(caller.csrfToken) + "\">";
  for (const auto& [name, value] : fields)
    out += "<input type=\"hidden\" name=\"" + shown(name) + "\" value=\"" + escapeHtml(value) + "\">";
  return out + "<button type=\"submit\">" + escapeHtml(button) + "</button></form>";
}

}  // namespace kelto::service
