/*
 * Drives the service's lifetime on one strand. start() arms the repeating purge timer and the
 * waits for SIGINT/SIGTERM and SIGHUP, and each is re-armed after it fires. A stop stops the
 * server and releases held calls. It then polls every 50 ms until no connections remain or the
 * stop timeout passes, and io_.stop() ends io.run(). stopping_ and stopDeadline_ are touched only
 * from handlers on the strand.
 */
#include "core/ProcessLife.h"

#include <boost/asio/dispatch.hpp>

#include <csignal>

namespace kelto::service {

namespace {

constexpr std::chrono::milliseconds kDrainPoll{50};

}  // namespace

ProcessLife::ProcessLife(boost::asio::io_context& io, HttpServer& server, Service& service,
                         std::function<void()> reload, RequestLog& log, ProcessLifeSettings settings)
    : io_(io),
      server_(server),
      service_(service),
      reload_(std::move(reload)),
      log_(log),
      settings_(settings),
      strand_(boost::asio::make_strand(io)),
      purgeTimer_(strand_),
      drainTimer_(strand_),
      stopSignals_(strand_, SIGINT, SIGTERM),
      reloadSignals_(strand_, SIGHUP) {}

void ProcessLife::start() {
  schedulePurge();
  waitForStopSignal();
  waitForReloadSignal();
}

void ProcessLife::schedulePurge() {
  purgeTimer_.expires_after(settings_.purgeInterval);
  purgeTimer_.async_wait([this](boost::system::error_code ec) {
    // A cancelled wait, as after a stop cancels purgeTimer_, ends the purge cycle instead of
    // re-arming it.
    if (ec) return;
    purge();
    schedulePurge();
  });
}

void ProcessLife::purge() {
  try {
    const PurgeCounts purged = service_.purge();
    if (purged.sessions) log_.message("expired sessions removed: " + std::to_string(purged.sessions));
    if (purged.crashReports || purged.feedback)
      log_.message("beyond retention, removed: " + std::to_string(purged.crashReports) + " crash reports, " +
                   std::to_string(purged.feedback) + " feedback posts");
  } catch (const StorageError& e) {
    log_.message("purge failed: " + e.message);
  }
}

void ProcessLife::waitForStopSignal() {
  stopSignals_.async_wait([this](boost::system::error_code ec, int) {
    if (ec) return;
    stopOnStrand();
    // The wait is re-armed so that a second signal reaches the branch that stops at once.
    waitForStopSignal();
  });
}

void ProcessLife::waitForReloadSignal() {
  reloadSignals_.async_wait([this](boost::system::error_code ec, int) {
    if (ec) return;
    reload();
    waitForReloadSignal();
  });
}

void ProcessLife::stop() {
  boost::asio::dispatch(strand_, [this] { stopOnStrand(); });
}

void ProcessLife::stopOnStrand() {
  // A second stop skips the drain and ends io.run() immediately.
  if (stopping_) return io_.stop();
  stopping_ = true;
  purgeTimer_.cancel();
  server_.stop();
  const std::size_t released = service_.releaseHeldCalls();
  log_.message("stopping: no new connections, " + std::to_string(released) + " held calls let go, " +
               std::to_string(server_.connections()) + " connections to finish");
  stopDeadline_ = std::chrono::steady_clock::now() + settings_.stopTimeout;
  waitForConnections();
}

void ProcessLife::waitForConnections() {
  // This is checked before each poll. With the default 10 s timeout and connections that stay
  // open, about 200 polls of 50 ms run before io_.stop().
  if (server_.connections() == 0 || std::chrono::steady_clock::now() >= stopDeadline_) return io_.stop();
  drainTimer_.expires_after(kDrainPoll);
  drainTimer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) waitForConnections();
  });
}

void ProcessLife::reload() {
  reload_();
}

}  // namespace kelto::service
