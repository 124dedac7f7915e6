/*
 * Runs a background thread that keeps its own connection listening on the decision channel and
 * passes each notification's payload to the callback. The constructor creates the stop eventfd
 * before it starts the thread, and the destructor signals that eventfd and then joins, so run
 * returns from whichever wait it is in. run loops over these steps: connect and LISTEN, pausing
 * longer after each failure; report an empty id after each connect; wait on the socket; probe with
 * SELECT 1 after a quiet spell; pass on queued notifications; drop the connection once it is found
 * lost.
 */
#include "storage/PgDecisionListener.h"

#include "storage/PgConnection.h"

#include <libpq-fe.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

namespace kelto::service {

namespace {

constexpr int kFirstRetryMs = 250;
constexpr int kLastRetryMs = 5000;
// How often a quiet connection is asked whether it still stands.
constexpr int kProbeMs = 15000;

}  // namespace

PgDecisionListener::PgDecisionListener(std::string uri, DecisionCallback onDecided,
                                       std::function<void(const std::string&)> log)
    : uri_(std::move(uri)), onDecided_(std::move(onDecided)), log_(std::move(log)) {
  // Nonblocking and close-on-exec. Any nonzero counter keeps it readable, so the single write from
  // the destructor ends every later wait as well.
  stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopEvent_ < 0) throw std::runtime_error("eventfd failed");
  thread_ = std::thread([this] { run(); });
}

PgDecisionListener::~PgDecisionListener() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(stopEvent_, &one, sizeof one);
  thread_.join();
  ::close(stopEvent_);
}

PgDecisionListener::Wake PgDecisionListener::wait(int socket, int milliseconds) {
  pollfd fds[2] = {{stopEvent_, POLLIN, 0}, {socket, POLLIN, 0}};
  // With a socket of -1 only the stop event is polled, which turns the wait into a sleep that
  // shutdown can cut short.
  const int count = socket >= 0 ? 2 : 1;
  int ready;
  while ((ready = ::poll(fds, count, milliseconds)) < 0 && errno == EINTR) {
  }
  // The stop signal wins over a readable socket, so incoming notifications cannot delay shutdown.
  if (fds[0].revents & POLLIN) return Wake::Stopped;
  return ready > 0 ? Wake::Readable : Wake::TimedOut;
}

void PgDecisionListener::run() {
  int retryMs = kFirstRetryMs;
  bool everConnected = false;
  std::unique_ptr<PgConnection> connection;
  for (;;) {
    if (!connection) {
      try {
        connection = std::make_unique<PgConnection>(uri_, "kelto-service decisions");
        connection->exec((std::string("LISTEN ") + kDecisionChannel).c_str());
      } catch (const StorageError& e) {
        connection.reset();
        log_("decision notifications: " + e.message + "; trying again in " + std::to_string(retryMs) + " ms");
        if (wait(-1, retryMs) == Wake::Stopped) return;
        // Pauses go 250, 500, 1000, 2000 and 4000 ms, then stay at 5000 until a connect succeeds
        // and resets them.
        retryMs = std::min(retryMs * 2, kLastRetryMs);
        continue;
      }
      if (everConnected) log_("decision notifications: connected again");
      everConnected = true;
      retryMs = kFirstRetryMs;
      // Anything decided while nobody listened was not heard: look at everything again.
      onDecided_(std::string());
    }
    const Wake wake = wait(connection->socket(), kProbeMs);
    if (wake == Wake::Stopped) return;
    bool lost = false;
    try {
      // A quiet spell: make sure the connection still stands, or a lost one would go unnoticed.
      if (wake == Wake::TimedOut) connection->exec("SELECT 1");
      // PQconsumeInput returns 0 when reading the socket fails. On success it moves received
      // notifications into libpq's queue for PQnotifies below.
      lost = !PQconsumeInput(connection->native());
    } catch (const StorageError&) {
      lost = true;
    }
    // Every queued notification is passed on, even after a loss, before the connection is dropped.
    // An empty payload is skipped, because an empty id tells the callback to look at everything.
    while (PGnotify* notice = PQnotifies(connection->native())) {
      const std::string id = notice->extra ? notice->extra : "";
      PQfreemem(notice);
      if (!id.empty()) onDecided_(id);
    }
    if (lost || !connection->healthy()) {
      log_("decision notifications: connection lost; connecting again");
      connection.reset();
    }
  }
}

}  // namespace kelto::service
