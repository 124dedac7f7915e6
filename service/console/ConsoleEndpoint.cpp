/*
 * Routes console requests by path. Paths under the API prefix go to api and get JSON, and all
 * others go to page and get HTML; both read through one ConsoleData and change state through one
 * ConsoleActions. handle strips the query string, refuses methods other than GET and POST with
 * 405, and turns a StorageError from page or api into 503 in the caller's format. A POST runs the
 * action its path names; a GET picks a list, a detail record or the stylesheet, and any unmatched
 * path gets 404.
 */
#include "console/ConsoleEndpoint.h"

#include "accounts/Roles.h"
#include "formats/Escape.h"

#include "console/ConsoleHtml.h"
#include "console/ConsoleJson.h"
#include "console/ConsolePages.h"
#include "console/Json.h"
#include "pages/FormData.h"

#include <charconv>

namespace kelto::service {

namespace {

HttpReply reply(unsigned status, std::string contentType, std::string body) {
  HttpReply r;
  r.status = status;
  r.contentType = std::move(contentType);
  r.body = std::move(body);
  return r;
}

HttpReply html(unsigned status, std::string body) {
  return reply(status, "text/html; charset=utf-8", std::move(body));
}

HttpReply json(unsigned status, std::string body) {
  return reply(status, "application/json; charset=utf-8", std::move(body));
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The rest of the path after prefix, percent-decoded; nullopt when the path is not below prefix.
std::optional<std::string> below(const std::string& path, std::string_view prefix) {
  // The prefix alone yields nothing, so "/console/machines/" without an id is no detail page and
  // ends at 404.
  if (!startsWith(path, prefix) || path.size() == prefix.size()) return std::nullopt;
  // The rest is decoded, so "/console/machines/a%20b" looks up "a b".
  return percentDecode(std::string_view(path).substr(prefix.size()), false);
}

std::optional<std::int64_t> reportId(const std::string& text) {
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Only a whole positive decimal counts as an id: "0", "-3" and "12a" all give nothing and so
  // 404.
  if (error != std::errc() || end != text.data() + text.size() || id < 1) return std::nullopt;
  return id;
}

std::string sortOf(const QueryFields& query) {
  const auto found = query.find("sort");
  return found == query.end() ? std::string() : found->second;
}

bool descendingOf(const QueryFields& query) {
  const auto found = query.find("dir");
  return found != query.end() && found->second == "desc";
}

}  // namespace

ConsoleEndpoint::ConsoleEndpoint(Storage& storage, const CurrentCatalogue& catalogue, AuditSink& audit)
    : storage_(storage), data_(storage, catalogue), actions_(storage, catalogue, audit) {}

HttpReply ConsoleEndpoint::handle(const HttpRequest& request, const Caller& caller) {
  // Without a '?', find gives npos and substr keeps the whole target.
  const std::string path = request.target.substr(0, request.target.find('?'));
  // This is decided before the try, so even a storage failure is answered in the format the caller
  // asked for.
  const bool viaApi = startsWith(path, kApiPath);
  try {
    if (request.method != "GET" && request.method != "POST") {
      const std::string message = "Only GET and POST are served here.";
      return viaApi ? json(405, errorJson(message)) : html(405, consoleMessagePage("Not served", message, caller));
    }
    return viaApi ? api(request, path, caller) : page(request, path, caller);
  } catch (const StorageError&) {
    const std::string message = "The database cannot be read right now; try again in a minute.";
    return viaApi ? json(503, errorJson(message)) : html(503, consoleMessagePage("Not available", message, caller));
  }
}

HttpReply ConsoleEndpoint::page(const HttpRequest& request, const std::string& path, const Caller& caller) {
  const QueryFields query = queryFields(request.target);
  const auto notFound = [&] { return html(404, consoleMessagePage("Not found", "There is no such page.", caller)); };
  if (request.method == "POST") {
    // Only a POST to "/console/" followed by a known action name is run. Its form, hidden fields
    // included, becomes the action's fields, and the last value of a repeated name wins.
    const auto action = below(path, "/console/");
    if (!action || !ConsoleActions::known(*action)) return notFound();
    std::map<std::string, std::string> fields;
    for (auto& [name, value] : parseFormData(request.body)) fields[name] = std::move(value);
    const ActionOutcome outcome = actions_.run(*action, fields, caller);
    // The reply carries the action's own status, so a refused action answers with its 400, 403,
    // 404 or 409.
    return html(outcome.status, actionOutcomePage(outcome, caller));
  }
  // Both "/console" and "/console/" show the overview; the navigation links to the latter.
  if (path == "/console" || path == "/console/") return html(200, overviewPage(data_.overview(), caller));
  if (path == "/console/console.css") return reply(200, "text/css; charset=utf-8", consoleStylesheet());
  if (path == "/console/machines")
    return html(200, machinesPage(storage_.fleet().machines(machineQueryOf(query)), query, caller));
  if (const auto id = below(path, "/console/machines/")) {
    const auto machine = data_.machine(*id);
    return machine ? html(200, machinePage(*machine, caller)) : notFound();
  }
  // Paging is read once for every list below, while the machines list takes its paging inside
  // machineQueryOf.
  const Paging paging = pagingOf(query);
  if (path == "/console/missing-drivers")
    return html(200,
                missingDriversPage(storage_.fleet().missingDrivers(paging.offset(), paging.perPage), query, caller));
  if (path == "/console/catalogue")
    return html(200, cataloguePage(data_.catalogue(sortOf(query), descendingOf(query), paging), query, caller));
  if (path == "/console/crash-reports")
    return html(200, crashGroupsPage(storage_.fleet().crashGroups(paging.offset(), paging.perPage), query, caller));
  if (const auto id = below(path, "/console/crash-reports/")) {
    const auto number = reportId(*id);
    // A bad id skips the storage lookup and falls to 404.
    const auto report = number ? storage_.fleet().crashReport(*number) : std::nullopt;
    return report ? html(200, crashReportPage(*report, caller)) : notFound();
  }
  if (path == "/console/audit")
    return html(200, auditPage(storage_.fleet().audit(paging.offset(), paging.perPage), query, caller));
  return notFound();
}

HttpReply ConsoleEndpoint::api(const HttpRequest& request, const std::string& path, const Caller& caller) {
  const QueryFields query = queryFields(request.target);
  const auto notFound = [] { return json(404, errorJson("There is no such resource.")); };
  // The resource is everything after "/api/v1/", so a POST to "/api/v1/packages/pause" runs the
  // same action as the console's form.
  const std::string resource = path.substr(kApiPath.size());
  if (request.method == "POST") {
    if (!ConsoleActions::known(resource)) return notFound();
    const auto fields = readFlatJsonObject(request.body);
    // A body that is not a flat object gets 400 before the action or the role is checked.
    if (!fields) return json(400, errorJson("The body must be a JSON object of strings and booleans."));
    const ActionOutcome outcome = actions_.run(resource, *fields, caller);
    return json(outcome.status, actionOutcomeJson(outcome));
  }
  const Paging paging = pagingOf(query);
  if (resource == "whoami")
    return json(200, "{\"user\":" + jsonString(caller.user) + ",\"role\":" + jsonString(roleName(caller.role)) + "}");
  if (resource == "overview") return json(200, overviewJson(data_.overview()));
  if (resource == "rings") return json(200, ringsJson(storage_.fleet().rings()));
  if (resource == "machines") return json(200, machinesJson(storage_.fleet().machines(machineQueryOf(query))));
  // Detail routes match on the full path, because the resource "machines/x" never equals
  // "machines".
  if (const auto id = below(path, "/api/v1/machines/")) {
    const auto machine = data_.machine(*id);
    return machine ? json(200, machineJson(*machine)) : notFound();
  }
  if (resource == "missing-drivers")
    return json(200, missingDriversJson(storage_.fleet().missingDrivers(paging.offset(), paging.perPage)));
  if (resource == "catalogue")
    return json(200, catalogueJson(data_.catalogue(sortOf(query), descendingOf(query), paging)));
  if (resource == "crash-reports")
    return json(200, crashGroupsJson(storage_.fleet().crashGroups(paging.offset(), paging.perPage)));
  if (const auto id = below(path, "/api/v1/crash-reports/")) {
    const auto number = reportId(*id);
    const auto report = number ? storage_.fleet().crashReport(*number) : std::nullopt;
    return report ? json(200, crashReportJson(*report)) : notFound();
  }
  if (resource == "audit") return json(200, auditJson(storage_.fleet().audit(paging.offset(), paging.perPage)));
  return notFound();
}

}  // namespace kelto::service
