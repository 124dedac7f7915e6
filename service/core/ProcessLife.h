#pragma once

// The running service's life on its io_context: the purge timer, a stop that drains, a reload on SIGHUP.

#include "core/Service.h"
#include "http/HttpServer.h"
#include "http/RequestLog.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <functional>

namespace kelto::service {

struct ProcessLifeSettings {
  std::chrono::seconds stopTimeout{10};  // how long calls in progress may take after a stop
  std::chrono::milliseconds purgeInterval{std::chrono::minutes(1)};
};

// SIGINT and SIGTERM stop, SIGHUP reloads; the handlers are the public methods, so a test drives them without
// signals. Timers and signals complete on one strand, however many threads run the io_context; io.run() returns once
// the stop is done.
class ProcessLife {
 public:
  ProcessLife(boost::asio::io_context& io, HttpServer& server, Service& service, std::function<void()> reload,
              RequestLog& log, ProcessLifeSettings settings);

  // Waits for the signals and starts the purge timer.
  void start();
  // The first stop accepts no new connections, lets the held calls go at once (their agents end the wait) and gives
  // the calls in progress until the stop timeout; a second one ends at once. Thread-safe.
  void stop();
  // Thread-safe, as the reload it starts must be.
  void reload();

 private:
  void stopOnStrand();
  // One purge, its counts logged; a storage failure is logged and the next purge tries again.
  void purge();
  void schedulePurge();
  void waitForStopSignal();
  void waitForReloadSignal();
  void waitForConnections();

  boost::asio::io_context& io_;
  HttpServer& server_;
  Service& service_;
  std::function<void()> reload_;
  RequestLog& log_;
  ProcessLifeSettings settings_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::steady_timer purgeTimer_;
  boost::asio::steady_timer drainTimer_;
  boost::asio::signal_set stopSignals_;
  boost::asio::signal_set reloadSignals_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point stopDeadline_;
};

}  // namespace kelto::service
