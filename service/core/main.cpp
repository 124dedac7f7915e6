// kelto-service: the reference driver service and crash report collector.
#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueReloader.h"
#include "catalogue/Releases.h"
#include "config/ServiceConfig.h"
#include "config/SettingsTable.h"
#include "core/ExplainCommand.h"
#include "core/MetricsEndpoint.h"
#include "core/PackageCommand.h"
#include "core/ProcessLife.h"
#include "core/RingCommand.h"
#include "core/Service.h"
#include "http/HttpServer.h"
#include "http/RequestLog.h"
#include "core/TlsReload.h"
#include "core/UserCommand.h"
#include "http/TlsContext.h"
#include "storage/OpenStorage.h"
#include "storage/Storage.h"

#include <boost/asio/io_context.hpp>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <thread>
#include <vector>

using namespace kelto::service;

namespace {

// Descriptors connections never take: standard streams, the listener, the reactor, the database files.
constexpr std::size_t kOwnDescriptors = 32;
// The connection limit for the separate metrics listener, independent of the cap computed for the
// agents' server.
constexpr std::size_t kMetricsConnections = 64;

// Each held call is an open socket: allow as many as the system lets this process have. Returns the limit.
std::size_t raiseDescriptorLimit() {
  // If getrlimit fails, 1024 is assumed. Otherwise the soft limit is lifted to the hard one, and
  // the old soft limit is kept if setrlimit refuses. An unlimited result counts as 2^20 (1048576)
  // so the subtractions in lessOrOne stay finite.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = raised.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

// Subtraction floored at 1: (1024, 32) gives 992 and (20, 32) gives 1, so even a tiny limit still
// allows one connection or held call.
std::size_t lessOrOne(std::size_t total, std::size_t kept) {
  return total > kept ? total - kept : 1;
}

std::string urlHost(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace

int main(int argc, char** argv) {
  // Subcommands are recognised only as the first argument and return before any service settings
  // are parsed. user is told whether stdin is a terminal, which decides between a silent, repeated
  // prompt and reading one line.
  if (argc > 1 && std::string(argv[1]) == "package")
    return runPackageCommand(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
  if (argc > 1 && std::string(argv[1]) == "ring")
    return runRingCommand(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
  if (argc > 1 && std::string(argv[1]) == "user")
    return runUserCommand(std::vector<std::string>(argv + 2, argv + argc), std::cin, isatty(STDIN_FILENO) == 1,
                          std::cout, std::cerr);
  ServiceConfig config;
  try {
    // A settings error exits with 2, the same code the subcommands use for command-line errors.
    config = parseServiceConfig(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "kelto-service: " << e.what() << "\n";
    return 2;
  }
  // Help, config printing and explain each end the process before any file, socket or database is
  // opened.
  if (config.showHelp) {
    std::cout << serviceUsage();
    return 0;
  }
  if (config.printConfig) {
    std::cout << printServiceConfig(config);
    return 0;
  }
  if (!config.explainFile.empty()) return runExplainCommand(config, std::cout, std::cerr);

  // Blocks as large as a call's document are mapped on their own and go back to the system when freed; left to
  // itself, the allocator would raise this bound after the first large call and keep such blocks in a thread's heap.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);

  // The log goes to stderr, so stdout carries only the listening lines printed further down.
  RequestLog log(std::cerr, config.logfmt ? LogFormat::Logfmt : LogFormat::Text);
  try {
    // Before anything is opened: a certificate or key that cannot be used stops the start.
    std::optional<TlsListener> tls;
    if (config.tlsPort) tls = TlsListener{*config.tlsPort, makeTlsServerContext(config.tlsCertificate, config.tlsKey)};
    // This one limit sizes both the server's connection cap and maxHeldCalls below.
    const std::size_t descriptors = raiseDescriptorLimit();
    const auto logMessage = [&log](const std::string& m) { log.message(m); };
    std::string storageDescription;
    // The count passed is workerThreads(config.limits.workers) plus config.threads, the number of
    // threads that run io at the end of main.
    const std::unique_ptr<Storage> storage =
        openStorage(config.database, config.dataDir, workerThreads(config.limits.workers) + config.threads, logMessage,
                    storageDescription);
    log.message("database: " + storageDescription);
    const ReleaseInfo releases = loadReleases(config.releasesDir);
    // Loaded once here; later catalogues arrive through CatalogueReloader and replaceCatalogue.
    auto catalogue = std::make_shared<const Catalogue>(Catalogue::load(config.catalogueDir, logMessage));

    boost::asio::io_context io;
    // Connections are capped at the descriptor limit less kOwnDescriptors, for example 65536 - 32
    // = 65504.
    HttpServerSettings serverSettings{
        config.holdTimeout, lessOrOne(descriptors, kOwnDescriptors), config.limits.maxConnectionsPerPeer, {}};
    // make_address throws on a malformed proxy address, which ends the start through the
    // std::exception handler with exit code 1.
    for (const auto& proxy : config.trustedProxies)
      serverSettings.trustedProxies.push_back(boost::asio::ip::make_address(proxy));
    HttpServer server(io, config.address, config.port, log, serverSettings, std::move(tls));
    std::vector<std::string> bound;
    // Only configured listeners add a URL, and the plain HTTP one comes first, so bound.front()
    // prefers it.
    if (config.port) bound.push_back("http://" + urlHost(server.localEndpoint()));
    if (config.tlsPort) bound.push_back("https://" + urlHost(server.tlsEndpoint()));
    ServiceSettings settings;
    settings.publicUrl = config.publicUrl.empty() ? bound.front() : config.publicUrl;
    settings.sessionLifetime = config.sessionLifetime;
    settings.holdTimeout = config.holdTimeout;
    settings.mirrorFolder = config.mirrorFolder;
    settings.mirrorUrl = config.mirrorUrl;
    settings.limits = config.limits;
    settings.pause.minInstalls = config.pauseMinInstalls;
    settings.pause.failurePercent = config.pauseFailurePercent;
    settings.newPackageState = config.newPackageState;
    settings.pilotMachines = config.pilotMachines;
    settings.promoteAfterInstalls = config.promoteAfterInstalls;
    // Held calls may use every descriptor except config.limits.descriptorReserve, at least 1; for
    // example 65536 with a reserve of 1024 allows 64512.
    settings.maxHeldCalls = lessOrOne(descriptors, config.limits.descriptorReserve);
    if (!config.signingKey.empty()) settings.signer = PackageSigner::fromPemFile(config.signingKey);
    log.message(settings.signer ? "packages are signed with " + config.signingKey.string()
                                : std::string("packages are unsigned: no --signing-key"));
    // The gate takes plain counts taken from the duration settings.
    const GateSettings gate{SessionLife{config.consoleIdleTimeout.count(), config.consoleSessionLifetime.count()},
                            config.loginFailures, config.loginFailureWindow.count(),
                            ScryptCost{config.passwordScryptN}};
    // A gate is always passed here, so in this process the console and its API are answered
    // through the login gate.
    Service service(std::move(catalogue), releases, *storage, log, settings, gate);
    // One purge runs before the server starts accepting requests.
    service.purge();
    server.start(service);

    // Each catalogue the reloader produces is handed to replaceCatalogue.
    CatalogueReloader reloader(
        config.catalogueDir, [&service](auto catalogue) { service.replaceCatalogue(std::move(catalogue)); },
        logMessage);
    // This is the action ProcessLife is given for a reload: it requests a catalogue reload and,
    // only when a TLS port is configured, re-reads the certificate pair.
    const auto reload = [&] {
      reloader.request();
      if (config.tlsPort) reloadTlsCertificate(server, config.tlsCertificate, config.tlsKey, log);
    };
    // Scrapes and checks only: a few connections, none of the agents' share.
    std::optional<HttpServer> metricsServer;
    std::optional<MetricsEndpoint> metrics;
    std::string metricsUrl;
    if (config.metricsPort) {
      // This listener uses a 30-second hold timeout and kMetricsConnections; for each scrape the
      // endpoint reads from the service, the server, the storage and the reloader.
      metricsServer.emplace(io, config.metricsAddress, config.metricsPort, log,
                            HttpServerSettings{std::chrono::seconds(30), kMetricsConnections, 0, {}});
      metrics.emplace(service, server, *storage, reloader);
      metricsServer->start(*metrics);
      metricsUrl = "http://" + urlHost(metricsServer->localEndpoint()) + std::string(kMetricsPath);
    }
    // ProcessLife runs on the same io context as both servers and gets the stop timeout and the
    // reload action.
    ProcessLife life(io, server, service, reload, log,
                     ProcessLifeSettings{config.stopTimeout, std::chrono::minutes(1)});
    life.start();

    // The listening lines are flushed at once, so anything reading stdout sees them before io.run
    // blocks.
    for (const auto& url : bound) std::cout << "listening on " << url << "\n";
    if (!metricsUrl.empty()) std::cout << "metrics on " << metricsUrl << "\n";
    std::cout.flush();
    log.message("listening on " + bound.front() + (bound.size() > 1 ? " and " + bound.back() : std::string()) +
                ", handing out " + settings.publicUrl);
    if (!metricsUrl.empty()) log.message("metrics on " + metricsUrl);
    log.message("descriptor limit " + std::to_string(descriptors) + ": up to " +
                std::to_string(lessOrOne(descriptors, kOwnDescriptors)) + " connections, " +
                std::to_string(settings.maxHeldCalls) + " of them held calls");

    // config.threads threads run io in all: this one plus threads - 1 more, so 0 and 1 both mean
    // the main thread alone. io.run returns once io is stopped or runs out of work, and the extra
    // threads are joined before the final log line.
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < config.threads; ++i) workers.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& w : workers) w.join();
    log.message("stopped");
  } catch (const StorageError& e) {
    std::cerr << "kelto-service: database: " << e.message << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "kelto-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
