// kelto-service: the reference driver service and crash report collector.
#include "Catalogue.h"
#include "HttpServer.h"
#include "Releases.h"
#include "RequestLog.h"
#include "Service.h"
#include "ServiceConfig.h"
#include "Storage.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/resource.h>

#include <functional>
#include <iostream>
#include <thread>

using namespace kelto::service;

namespace {

// Each held call is an open socket: allow as many as the system lets this process have.
void raiseDescriptorLimit() {
  // Only the soft limit is raised, up to the hard one; a failure leaves the old limit in place and
  // is not reported.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::string urlHost(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  // IPv6 needs brackets in a URL: ::1 on port 8080 gives [::1]:8080.
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace

int main(int argc, char** argv) {
  ServiceConfig config;
  try {
    config = parseServiceConfig(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "kelto-service: " << e.what() << "\n";
    // Exit 2 for bad arguments; failures while starting or running exit 1 below.
    return 2;
  }
  if (config.showHelp) {
    std::cout << serviceUsage();
    return 0;
  }

  RequestLog log(std::cerr);
  try {
    raiseDescriptorLimit();
    // The data folder must exist before the database file in it is opened.
    std::filesystem::create_directories(config.dataDir);
    Storage storage(config.dataDir / "kelto-service.sqlite");
    const ReleaseInfo releases = loadReleases(config.releasesDir);
    const Catalogue catalogue = Catalogue::load(config.catalogueDir, [&log](const std::string& m) { log.message(m); });

    boost::asio::io_context io;
    HttpServer server(io, config.address, config.port, log, config.holdTimeout);
    // Taken from the bound socket, so when port 0 is asked for, the port actually chosen is shown.
    const std::string bound = "http://" + urlHost(server.localEndpoint());
    ServiceSettings settings;
    settings.publicUrl = config.publicUrl.empty() ? bound : config.publicUrl;
    settings.sessionLifetime = config.sessionLifetime;
    settings.mirrorFolder = config.mirrorFolder;
    settings.mirrorUrl = config.mirrorUrl;
    Service service(catalogue, releases, storage, log, settings);
    // Purged once before serving, then every minute by the timer below.
    service.purgeExpiredSessions();
    server.start(service);

    boost::asio::steady_timer purgeTimer(io);
    // Rearms itself after each run; a cancelled or failed wait returns without rearming, which
    // ends the chain.
    std::function<void()> schedulePurge = [&] {
      purgeTimer.expires_after(std::chrono::minutes(1));
      purgeTimer.async_wait([&](boost::system::error_code ec) {
        if (ec) return;
        // A StorageError is logged and the timer still rearms, so one database failure neither
        // stops later purges nor leaves io.run.
        try {
          if (const int purged = service.purgeExpiredSessions())
            log.message("expired sessions removed: " + std::to_string(purged));
        } catch (const StorageError& e) {
          log.message("purge failed: " + e.message);
        }
        schedulePurge();
      });
    };
    schedulePurge();

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // Stopping io makes run() return in the main thread and in every worker.
    signals.async_wait([&](boost::system::error_code, int) { io.stop(); });

    std::cout << "listening on " << bound << std::endl;
    log.message("listening on " + bound + ", handing out " + settings.publicUrl);

    std::vector<std::thread> workers;
    // config.threads counts the main thread too: 4 gives three workers plus the main thread; 0 or
    // 1 runs on the main thread alone.
    for (unsigned i = 1; i < config.threads; ++i) workers.emplace_back([&io] { io.run(); });
    io.run();
    // Workers are joined before the objects their handlers reference go out of scope.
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
