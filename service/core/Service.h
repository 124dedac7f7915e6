#pragma once

// The service behind the HTTP front: routes each request to the piece that answers it and owns those pieces.

#include "accounts/LoginGate.h"
#include "catalogue/Catalogue.h"
#include "catalogue/CurrentCatalogue.h"
#include "catalogue/Releases.h"
#include "console/ConsoleEndpoint.h"
#include "core/Downloads.h"
#include "core/HealthChecks.h"
#include "http/Exchange.h"
#include "http/RequestLog.h"
#include "metrics/MetricsText.h"
#include "pages/PageEndpoint.h"
#include "rpc/HoldRegistry.h"
#include "rpc/RpcEndpoint.h"
#include "rpc/SelectionReply.h"
#include "rpc/ServiceSettings.h"
#include "storage/Storage.h"

#include <memory>
#include <optional>
#include <string_view>

namespace kelto::service {

// Everything the service answers, independent of the socket layer: the four calls, the pages, package and release
// downloads, crash reports. The calls are parsed and answered on worker threads; everything else at once.
// Thread-safe.
class Service : public RequestHandler {
 public:
  // The console and its API are answered through a login gate with these settings when they are given, else not
  // found.
  Service(std::shared_ptr<const Catalogue> catalogue, const ReleaseInfo& releases, Storage& storage, RequestLog& log,
          ServiceSettings settings, std::optional<GateSettings> gate = std::nullopt);

  // Calls that start from now on use this catalogue; calls in progress finish on the one they started with.
  void replaceCatalogue(std::shared_ptr<const Catalogue> catalogue);
  // For a stop: every held call gets the empty "stopped waiting" reply, and so does every call that would be held
  // from now on. Returns how many were let go.
  std::size_t releaseHeldCalls();

  HandleResult handle(HttpRequest request, DeliverResult deliverLater) override;
  std::size_t bodyLimit(std::string_view method, std::string_view target) const override;
  bool cancelHold(const HeldCall& held) override;
  HttpReply holdTimeoutReply() const override;

  std::size_t heldCalls() const;
  // Removes expired sessions and console logins, and the crash reports and feedback beyond the retention.
  PurgeCounts purge();

  HealthChecks& health() { return health_; }
  // The calls, held calls, worker queue, install results and packages by state, for /metrics. A storage that
  // cannot be read leaves the packages out of this scrape.
  void writeMetrics(MetricsText& out);

 private:
  void registerPackages(const Catalogue& catalogue);
  HandleResult route(HttpRequest& request, DeliverResult& deliverLater);

  ServiceSettings settings_;
  Storage& storage_;
  RequestLog& log_;
  CurrentCatalogue catalogue_;
  Downloads downloads_;
  SelectionReply selectionReply_;
  HoldRegistry holds_;
  PageEndpoint pages_;
  HealthChecks health_;
  StoredAuditSink audit_;
  ConsoleEndpoint console_;
  // Only with a login gate: the console and its API.
  std::optional<LoginGate> gate_;
  // Last, so its workers are joined before anything their calls use goes away.
  RpcEndpoint rpc_;
};

}  // namespace kelto::service
