// The running service's life driven as the signals drive it: stop and drain, a second stop, reload, the purge timer.
#include "catalogue/Catalogue.h"
#include "catalogue/Releases.h"
#include "core/ProcessLife.h"
#include "core/Service.h"
#include "http/HttpServer.h"
#include "http/RequestLog.h"
#include "storage/SessionId.h"
#include "storage/SqliteStorage.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <sstream>

using namespace kelto::service;
namespace net = boost::asio;

namespace {

// Upper bound on every wait, so a stop that never finishes fails the test instead of hanging it.
constexpr auto kLongEnough = std::chrono::seconds(10);

// The service as the server sees it, counting the request heads read, so a test knows a connection is busy.
class HeadCounter : public RequestHandler {
 public:
  explicit HeadCounter(Service& service) : service_(service) {}

  HandleResult handle(HttpRequest request, DeliverResult deliverLater) override {
    return service_.handle(std::move(request), std::move(deliverLater));
  }
  // heads is bumped here, so a nonzero count shows the server has read a request head and asked
  // for its body limit. openBusyConnection waits on that.
  std::size_t bodyLimit(std::string_view method, std::string_view target) const override {
    ++heads;
    return service_.bodyLimit(method, target);
  }
  bool cancelHold(const HeldCall& held) override { return service_.cancelHold(held); }
  HttpReply holdTimeoutReply() const override { return service_.holdTimeoutReply(); }

  // The counter is mutable because bodyLimit is const. It is atomic because the io thread writes
  // it while the test thread polls it.
  mutable std::atomic<int> heads{0};

 private:
  Service& service_;
};

class ProcessLifeTest : public ::testing::Test {
 protected:
  // A per-process directory keeps parallel test processes apart. Port 0 lets the system choose a
  // port, which localEndpoint reports. The handler wraps the already-built service before the
  // server starts using it.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("kelto-process-life-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    storage = std::make_unique<SqliteStorage>(dir / "db.sqlite");
    server = std::make_unique<HttpServer>(io, "127.0.0.1", 0, log, HttpServerSettings{});
    service =
        std::make_unique<Service>(std::make_shared<const Catalogue>(), releases, *storage, log, ServiceSettings{});
    handler = std::make_unique<HeadCounter>(*service);
    server->start(*handler);
  }

  // Teardown goes in reverse order of dependence. life holds references to the server and the
  // service, the server refers to the handler, and the service uses the storage, so each is reset
  // before what it refers to.
  void TearDown() override {
    life.reset();
    server.reset();
    handler.reset();
    service.reset();
    storage.reset();
    std::filesystem::remove_all(dir);
  }

  // The reload callback only counts calls, so a test can see a SIGHUP arrive. The tests pass the
  // stop timeout first and the purge period second.
  void startLife(ProcessLifeSettings settings) {
    life = std::make_unique<ProcessLife>(
        io, *server, *service, [this] { ++reloads; }, log, settings);
    life->start();
  }

  // Runs the io_context on a thread of its own; the future is ready when io.run() returns.
  std::future<void> run() {
    // A future from std::async blocks in its destructor until io.run() returns, so every test has
    // to end the run.
    return std::async(std::launch::async, [this] { io.run(); });
  }

  // The client context is never run: its sockets are used only with blocking calls.
  net::ip::tcp::socket connect() {
    net::ip::tcp::socket socket(client);
    socket.connect(server->localEndpoint());
    return socket;
  }

  // The session was created a minute ago. The caller chooses an expiry in the past to have it
  // purged, or in the future to keep it live.
  std::string storeSession(std::int64_t expires) {
    StoredSession session;
    session.id = newSessionId();
    session.created = secondsSinceEpoch() - 60;
    session.expires = expires;
    storage->createSession(session, "<methodCall/>", "", {});
    return session.id;
  }

  // A request whose body never comes keeps its connection busy.
  net::ip::tcp::socket openBusyConnection() {
    auto socket = connect();
    // Content-Length promises 100 bytes but only 4 are sent, so the server keeps waiting on this
    // connection.
    net::write(socket, net::buffer(std::string("POST /feedback HTTP/1.1\r\nContent-Length: 100\r\n\r\npart")));
    // Polls for up to 200 × 25 ms = 5 s.
    for (int i = 0; i < 200 && handler->heads == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return socket;
  }

  std::size_t logCount(const std::string& text) {
    const std::string all = logText.str();
    std::size_t count = 0;
    // Searching again from at + 1 also counts matches that overlap.
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }

  bool logHas(const std::string& text, std::size_t times = 1) {
    // The log is written on the io thread, so this polls for up to 5 s until the text has appeared
    // the given number of times.
    for (int i = 0; i < 200 && logCount(text) < times; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return logCount(text) >= times;
  }

  std::filesystem::path dir;
  ReleaseInfo releases;
  std::unique_ptr<SqliteStorage> storage;
  std::ostringstream logText;
  // log is declared after logText, so the stream it writes to already exists when it is
  // constructed and still exists when it is destroyed.
  RequestLog log{logText};
  net::io_context io;
  net::io_context client;
  std::unique_ptr<HttpServer> server;
  std::unique_ptr<Service> service;
  std::unique_ptr<HeadCounter> handler;
  std::unique_ptr<ProcessLife> life;
  std::atomic<int> reloads{0};
};

TEST_F(ProcessLifeTest, StopWithNothingOpenEndsTheRunAndRefusesNewConnections) {
  // The endpoint is taken before the stop, since afterwards the listener is closed.
  const auto listener = server->localEndpoint();
  startLife({});
  auto running = run();
  life->stop();
  ASSERT_EQ(running.wait_for(kLongEnough), std::future_status::ready);
  EXPECT_NE(logText.str().find("stopping: no new connections, 0 held calls let go, 0 connections to finish"),
            std::string::npos);
  net::ip::tcp::socket socket(client);
  boost::system::error_code ec;
  socket.connect(listener, ec);
  EXPECT_TRUE(ec) << "the listener is closed";
}

TEST_F(ProcessLifeTest, StopLetsAHeldCallGoWithTheEmptyReply) {
  // The session stays valid for an hour, so updateDrivers is held open rather than answered at
  // once.
  const std::string sessionId = storeSession(secondsSinceEpoch() + 3600);
  startLife({});
  auto running = run();
  const std::string call =
      "<?xml version=\"1.0\"?><methodCall><methodName>kelto.updateDrivers</methodName><params><param><value><struct>"
      "<member><name>sessionId</name><value><string>" +
      sessionId + "</string></value></member></struct></value></param></params></methodCall>";
  auto socket = connect();
  // HTTP/1.0 has the server close the connection after replying, so the read below can collect the
  // whole reply up to EOF.
  net::write(socket,
             net::buffer("POST /xmlsearch/updatedrivers HTTP/1.0\r\nContent-Type: text/xml\r\nContent-Length: " +
                         std::to_string(call.size()) + "\r\n\r\n" + call));
  for (int i = 0; i < 200 && service->heldCalls() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(service->heldCalls(), 1u);

  life->stop();
  std::string reply;
  boost::system::error_code ec;
  // The read ends with an end-of-file error, which ec absorbs instead of letting it throw.
  net::read(socket, net::dynamic_buffer(reply), ec);
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.substr(reply.size() - 4), "\r\n\r\n") << "the empty body ends the agent's wait";
  ASSERT_EQ(running.wait_for(kLongEnough), std::future_status::ready);
  EXPECT_NE(logText.str().find("1 held calls let go"), std::string::npos);
}

// The busy connection keeps the run alive until the one-second stop timeout, so the run cannot end
// sooner than that after stop().
TEST_F(ProcessLifeTest, ABusyConnectionHasUntilTheStopTimeout) {
  const auto stopTimeout = std::chrono::seconds(1);
  startLife({stopTimeout, std::chrono::minutes(1)});
  auto running = run();
  auto socket = openBusyConnection();
  const auto stopped = std::chrono::steady_clock::now();
  life->stop();
  ASSERT_TRUE(logHas("1 connections to finish"));
  ASSERT_EQ(running.wait_for(kLongEnough), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, stopTimeout);
}

// With a stop timeout of 600 s, the run would not end on its own. It is still going 200 ms after
// the first stop, and the second stop ends it.
TEST_F(ProcessLifeTest, ASecondStopEndsAtOnce) {
  startLife({std::chrono::seconds(600), std::chrono::minutes(1)});
  auto running = run();
  auto socket = openBusyConnection();
  life->stop();
  ASSERT_TRUE(logHas("1 connections to finish"));
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  life->stop();
  ASSERT_EQ(running.wait_for(kLongEnough), std::future_status::ready);
}

TEST_F(ProcessLifeTest, SignalsReachReloadAndStop) {
  startLife({});
  auto running = run();
  // std::raise delivers the signal to this process. The reload counter and the stop log line show
  // that SIGHUP and SIGTERM reached ProcessLife.
  std::raise(SIGHUP);
  for (int i = 0; i < 200 && reloads == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(reloads, 1);
  std::raise(SIGTERM);
  ASSERT_EQ(running.wait_for(kLongEnough), std::future_status::ready);
  EXPECT_NE(logText.str().find("stopping:"), std::string::npos);
}

// One expired session and one live one are stored. With a 20 ms purge period, the first purge
// removes exactly 1. A second expired session added later produces a second "removed: 1" line,
// which proves the timer is armed again after it fires.
TEST_F(ProcessLifeTest, ThePurgeTimerRemovesExpiredSessionsAndKeepsRunning) {
  storeSession(secondsSinceEpoch() - 10);
  storeSession(secondsSinceEpoch() + 3600);
  startLife({std::chrono::seconds(1), std::chrono::milliseconds(20)});
  auto running = run();
  ASSERT_TRUE(logHas("expired sessions removed: 1"));
  storeSession(secondsSinceEpoch() - 10);
  EXPECT_TRUE(logHas("expired sessions removed: 1", 2)) << logText.str();
  life->stop();
  ASSERT_EQ(running.wait_for(kLongEnough), std::future_status::ready);
}

}  // namespace
