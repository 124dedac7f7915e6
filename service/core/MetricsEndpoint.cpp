/*
 * Serves the metrics address. handle() sends /healthz and /readyz to the health checks and
 * /metrics to metricsText(). metricsText() builds one Prometheus exposition from the service's own
 * families, the agents' server connection count, the storage pool when it reports figures, and the
 * catalogue reload counts. No call is held here, so the hold callbacks of RequestHandler give
 * fixed answers.
 */
#include "core/MetricsEndpoint.h"

namespace kelto::service {

namespace {

// Scrapes and checks carry no body.
constexpr std::size_t kMaxBody = 1024;

}  // namespace

MetricsEndpoint::MetricsEndpoint(Service& service, const HttpServer& agentsServer, Storage& storage,
                                 const CatalogueReloader& reloader)
    : service_(service), agentsServer_(agentsServer), storage_(storage), reloader_(reloader) {}

std::string MetricsEndpoint::metricsText() {
  MetricsText out;
  service_.writeMetrics(out);
  out.family("kelto_open_connections", "gauge", "Connections open on the agents' port, plain and TLS");
  out.sample("kelto_open_connections", {}, static_cast<std::uint64_t>(agentsServer_.connections()));
  // When poolUse() gives no value, both pool families are left out of the scrape.
  if (const auto pool = storage_.poolUse()) {
    out.family("kelto_storage_pool_connections", "gauge", "PostgreSQL connections of the pool, by state");
    out.sample("kelto_storage_pool_connections", {{"state", "in_use"}}, static_cast<std::uint64_t>(pool->inUse));
    // Idle is derived as open minus in use: 5 open with 2 in use gives 3 idle.
    out.sample("kelto_storage_pool_connections", {{"state", "idle"}},
               static_cast<std::uint64_t>(pool->open - pool->inUse));
    out.family("kelto_storage_pool_max_connections", "gauge", "The most connections the pool opens");
    out.sample("kelto_storage_pool_max_connections", {}, static_cast<std::uint64_t>(pool->max));
  }
  const CatalogueReloader::Reloads reloads = reloader_.reloads();
  out.family("kelto_catalogue_reloads_total", "counter", "Catalogue reloads finished, by result");
  out.sample("kelto_catalogue_reloads_total", {{"result", "ok"}}, reloads.succeeded);
  out.sample("kelto_catalogue_reloads_total", {{"result", "failed"}}, reloads.failed);
  return out.text();
}

HandleResult MetricsEndpoint::handle(HttpRequest request, DeliverResult) {
  // The query string is dropped, so /metrics?x=1 is answered as /metrics.
  const std::string path = request.target.substr(0, request.target.find('?'));
  const bool known = path == kMetricsPath || path == kHealthPath || path == kReadinessPath;
  // Unknown paths get 404 before the method is checked, so a POST to an unknown path is 404, not
  // 405.
  if (!known) return plainTextReply(404, "Not found\n");
  if (request.method != "GET") return plainTextReply(405, "Only GET is served here\n");
  if (path == kHealthPath) return HealthChecks::alive();
  if (path == kReadinessPath) return service_.health().ready();
  HttpReply reply = plainTextReply(200, metricsText());
  reply.contentType = std::string(kMetricsContentType);
  return reply;
}

std::size_t MetricsEndpoint::bodyLimit(std::string_view, std::string_view) const {
  return kMaxBody;
}

bool MetricsEndpoint::cancelHold(const HeldCall&) {
  return false;  // nothing is held here
}

HttpReply MetricsEndpoint::holdTimeoutReply() const {
  return plainTextReply(503, "Nothing is held here\n");
}

}  // namespace kelto::service
