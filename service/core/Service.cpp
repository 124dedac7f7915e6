/*
 * Service is the request handler of the agents' port. route() dispatches by method and path prefix
 * to the health checks, the RPC endpoint, the selection and feedback pages, the crash report post,
 * the optional login gate and the downloads; anything else gets the 404 page. The helpers are
 * built around catalogue_, and replaceCatalogue registers a new catalogue's packages before
 * swapping it in. A storage error escaping a route is logged and answered with 500. purge and
 * writeMetrics serve the purge timer and the metrics scrape.
 */
#include "core/Service.h"

#include "contract/Endpoints.h"
#include "pages/FormData.h"
#include "pages/Html.h"
#include "pages/Pages.h"
#include "catalogue/PausedPackages.h"

#include <algorithm>
#include <map>

namespace kelto::service {

namespace {

std::string pathOf(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Each package of the catalogue once, by the state the storage records for it; "ok" when it records none.
std::map<std::string, std::uint64_t> packageStates(const Catalogue& catalogue, const PausedPackages& paused) {
  // ok and paused are seeded with zero, so both samples appear even when no package has that
  // state.
  std::map<std::string, std::uint64_t> states{{"ok", 0}, {"paused", 0}};
  for (const CataloguePackage& package : catalogue.packages())
    ++states[paused.count(package.relativePath) ? "paused" : "ok"];
  return states;
}

ServiceSettings withoutTrailingSlashes(ServiceSettings settings) {
  for (std::string* text : {&settings.publicUrl, &settings.mirrorUrl, &settings.mirrorFolder})
    while (!text->empty() && text->back() == '/') text->pop_back();
  return settings;
}

}  // namespace

// settings_ is normalised first because selectionReply_, holds_ and rpc_ are built from it.
// Members are initialised in declaration order, so settings_ must stay declared before them.
Service::Service(std::shared_ptr<const Catalogue> catalogue, const ReleaseInfo& releases, Storage& storage,
                 RequestLog& log, ServiceSettings settings, std::optional<GateSettings> gate)
    : settings_(withoutTrailingSlashes(std::move(settings))),
      storage_(storage),
      log_(log),
      catalogue_(std::move(catalogue)),
      downloads_(catalogue_, releases),
      selectionReply_(catalogue_, storage, log, settings_),
      holds_(storage, log, settings_, selectionReply_),
      pages_(storage, settings_.limits,
             [this](const std::string& id, SessionState state, const std::vector<int>& selected) {
               return holds_.decide(id, state, selected);
             }),
      health_(storage, catalogue_, log),
      audit_(storage),
      console_(storage, catalogue_, audit_),
      rpc_(catalogue_, releases, storage, log, settings_, holds_) {
  // Packages are registered before any call can be served, so each has a recorded state before it
  // is offered.
  registerPackages(*catalogue_.get());
  // The login gate exists only when gate settings are given; route() and purge() test gate_ before
  // using it.
  if (gate) gate_.emplace(storage, audit_, console_, *gate, [this](const std::string& m) { log_.message(m); });
}

void Service::replaceCatalogue(std::shared_ptr<const Catalogue> catalogue) {
  // Registering before the swap means no request sees a package of the new catalogue without a
  // recorded state.
  registerPackages(*catalogue);
  catalogue_.replace(std::move(catalogue));
}

// Before a package is offered, so that a pilot package never reaches the broad ring.
void Service::registerPackages(const Catalogue& catalogue) {
  std::vector<std::string> names;
  for (const CataloguePackage& package : catalogue.packages()) names.push_back(package.relativePath);
  storage_.fleet().registerPackages(names, settings_.newPackageState, secondsSinceEpoch());
}

std::size_t Service::releaseHeldCalls() {
  return holds_.releaseAll();
}

HandleResult Service::handle(HttpRequest request, DeliverResult deliverLater) {
  try {
    return route(request, deliverLater);
  } catch (const StorageError& e) {
    log_.message("storage error: " + e.message);
    return htmlReply(500, notFoundPage());
  }
}

HandleResult Service::route(HttpRequest& request, DeliverResult& deliverLater) {
  const std::string path = pathOf(request.target);
  // These run before every other route, so the agents' port also answers /healthz and /readyz.
  if (request.method == "GET" && path == kHealthPath) return HealthChecks::alive();
  if (request.method == "GET" && path == kReadinessPath) return health_.ready();
  if (request.method == "POST" && startsWith(path, "/xmlsearch/")) {
    const auto method = RpcEndpoint::methodAt(path);
    // A path under /xmlsearch/ that names no known method gets 404 before any RPC work.
    if (!method) return htmlReply(404, notFoundPage());
    return rpc_.call(std::move(request), *method, std::move(deliverLater));
  }
  if (startsWith(path, contract::kDriverSearchPagePath)) {
    const std::string id = path.substr(contract::kDriverSearchPagePath.size());
    if (request.method == "POST") return pages_.selectionPost(id, request.body);
    return pages_.selectionGet(id);
  }
  if (startsWith(path, contract::kFeedbackPagePath)) {
    const std::string id = path.substr(contract::kFeedbackPagePath.size());
    if (request.method == "POST") return pages_.feedbackPost(id, request);
    return pages_.feedbackGet(id);
  }
  if (path == "/feedback" && request.method == "POST") return pages_.crashReport(request);
  if (gate_ && LoginGate::serves(path)) return gate_->handle(request);
  if (request.method == "GET" && Downloads::serves(path)) return downloads_.get(path);
  if (request.method == "GET" && path == "/") return htmlReply(200, homePage());
  return htmlReply(404, notFoundPage());
}

std::size_t Service::bodyLimit(std::string_view method, std::string_view target) const {
  const std::size_t maxCrashReport = settings_.limits.maxCrashReport;
  const std::string path = pathOf(target);
  // A crash report limit of zero means the general kMaxRequestBody applies; otherwise the smaller
  // of the two is used.
  if (method == "POST" && path == "/feedback" && maxCrashReport) return std::min(maxCrashReport, kMaxRequestBody);
  if (method == "POST" &&
      (startsWith(path, contract::kDriverSearchPagePath) || startsWith(path, contract::kFeedbackPagePath) ||
       startsWith(path, kConsolePath) || startsWith(path, kApiPath)))
    return kMaxFormBody;
  // Gate paths get the form limit whatever the method.
  if (LoginGate::serves(path)) return kMaxFormBody;
  return kMaxRequestBody;
}

bool Service::cancelHold(const HeldCall& held) {
  return holds_.cancel(held);
}

HttpReply Service::holdTimeoutReply() const {
  return HoldRegistry::timeoutReply();
}

std::size_t Service::heldCalls() const {
  return holds_.count();
}

PurgeCounts Service::purge() {
  pages_.forgetIdlePeers();
  if (gate_) gate_->purge(secondsSinceEpoch());
  return storage_.purge(secondsSinceEpoch(),
                        Retention{settings_.limits.retention.count(), settings_.limits.retentionSize});
}

void Service::writeMetrics(MetricsText& out) {
  rpc_.writeMetrics(out);
  out.family("kelto_held_calls", "gauge", "kelto.updateDrivers calls waiting for their user's selection");
  out.sample("kelto_held_calls", {}, static_cast<std::uint64_t>(holds_.count()));
  try {
    const auto states = packageStates(*catalogue_.get(), storage_.pausedPackages());
    out.family("kelto_packages", "gauge", "Packages of the current catalogue, by state");
    for (const auto& [state, count] : states) out.sample("kelto_packages", {{"state", state}}, count);
  } catch (const StorageError&) {
    // Left out of this scrape; /readyz says why, and logs it once rather than on every scrape.
  }
}

}  // namespace kelto::service
