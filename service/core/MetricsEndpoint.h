#pragma once

// What the metrics address answers: /metrics for Prometheus, and the health checks beside it.

#include "catalogue/CatalogueReloader.h"
#include "core/Service.h"
#include "http/Exchange.h"
#include "http/HttpServer.h"
#include "storage/Storage.h"

namespace kelto::service {

inline constexpr std::string_view kMetricsPath = "/metrics";

// Thread-safe. Serves GET /metrics, /healthz and /readyz; everything else gets 404 or 405.
class MetricsEndpoint : public RequestHandler {
 public:
  MetricsEndpoint(Service& service, const HttpServer& agentsServer, Storage& storage,
                  const CatalogueReloader& reloader);

  // The whole exposition: the service's own families, the agents' connections, the storage pool, the reloads.
  std::string metricsText();

  HandleResult handle(HttpRequest request, DeliverResult deliverLater) override;
  std::size_t bodyLimit(std::string_view method, std::string_view target) const override;
  bool cancelHold(const HeldCall& held) override;
  HttpReply holdTimeoutReply() const override;

 private:
  Service& service_;
  const HttpServer& agentsServer_;
  Storage& storage_;
  const CatalogueReloader& reloader_;
};

}  // namespace kelto::service
