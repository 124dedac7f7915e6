// Hostile peers against the transfer limits: bodies that never end, files longer than announced, peers that
// fall silent. The limits are made small here; the agent's own are far larger.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ports/AbortableCall.h"
#include "protocol/RequestTransport.h"
#include "support/LoopbackPeer.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;
using test::PseudoRandomBytes;
using test::ReadHttpRequest;
using test::TLoopbackPeer;

constexpr std::int64_t kSmallLimit = 64 * 1024;

TTransferLimits SmallLimits(std::chrono::milliseconds idle = 10s) {
  TTransferLimits limits;
  limits.MaxReplySize = kSmallLimit;
  limits.MaxUnannouncedFetchSize = 2 * kSmallLimit;
  limits.IdleTimeout = idle;
  return limits;
}

// Sends chunks of 16 KiB until the client goes away.
void SendEndlessChunks(TSocket& connection) {
  const std::string chunk = "4000\r\n" + std::string(16 * 1024, 'x') + "\r\n";
  while (connection.SendAll(chunk)) {
  }
}

void SendUntilClosed(TSocket& connection) {
  const std::string block = PseudoRandomBytes(16 * 1024, 7);
  while (connection.SendAll(block)) {
  }
}

struct TBodyCase {
  const char* name;
  std::string head;
  bool endless;  // the head is followed by an endless body
};

TEST(TransferLimits, ACallsReplyPastItsLimitFailsWithNoMoreThanTheLimitKept) {
  const TBodyCase cases[] = {
      {"endless chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"endless body until the close", "HTTP/1.0 200 OK\r\n\r\n", true},
      {"length announced past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 65537\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    TLoopbackPeer peer([&](TSocket& connection, int) {
      ReadHttpRequest(connection);
      connection.SendAll(c.head);
      if (c.endless) {
        c.head.find("chunked") != std::string::npos ? SendEndlessChunks(connection) : SendUntilClosed(connection);
      } else {
        connection.SendAll(std::string(65537, 'x'));
      }
    });
    TTransport transport(SmallLimits());
    TMemoryStream request("call"), response;
    transport.Post(peer.Url("/xmlsearch/checkdrivers"), request, response);
    EXPECT_LE(response.Size(), kSmallLimit) << c.name;
    EXPECT_EQ(transport.LastFailure(), "body larger than 65536 bytes") << c.name;
    EXPECT_FALSE(transport.RequestInFlight());
  }
}

TEST(TransferLimits, AFetchIsHeldToItsAnnouncedSizeOrElseTheFetchLimit) {
  const std::string file = PseudoRandomBytes(1000, 11);
  TLoopbackPeer peer([&](TSocket& connection, int) {
    const std::string path = test::RequestPath(ReadHttpRequest(connection));
    if (path == "/endless") {
      connection.SendAll("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      SendEndlessChunks(connection);
      return;
    }
    connection.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + file);
  });
  TTransport transport(SmallLimits());
  const struct {
    const char* path;
    std::int64_t announced;
    const char* failure;
  } cases[] = {
      {"/file", 1000, ""},
      {"/file", 999, "body larger than 999 bytes"},
      {"/file", kSizeNotAnnounced, ""},
      {"/file", 0, ""},  // a size of 0 announces nothing
      {"/endless", 5000, "body larger than 5000 bytes"},
      {"/endless", kSizeNotAnnounced, "body larger than 131072 bytes"},
  };
  for (const auto& c : cases) {
    TMemoryStream destination;
    transport.Get(peer.Url(c.path), destination, c.announced);
    EXPECT_EQ(transport.LastFailure(), c.failure) << c.path << " announced as " << c.announced;
    if (!*c.failure) {
      EXPECT_EQ(destination.Bytes(), file);
    } else {
      EXPECT_LE(destination.Size(), c.announced > 0 ? c.announced : 2 * kSmallLimit);
    }
  }
}

// An FTP server that logs in anyone and then sends endless data, or no data at all.
class TEndlessFtpServer {
 public:
  explicit TEndlessFtpServer(bool silentData)
      : peer_([this, silentData](TSocket& connection, int) { Serve(connection, silentData); }) {}
  std::string Url() const { return "ftp://127.0.0.1:" + std::to_string(peer_.Port()) + "/driver.zip"; }

 private:
  static std::string ReadCommand(TSocket& connection) {
    std::string line;
    char c;
    while (connection.Receive(&c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void Serve(TSocket& connection, bool silentData) {
    TAbortSignal stop;
    std::uint16_t dataPort = 0;
    TSocket listener = TSocket::ListenLoopback(dataPort, &stop);
    connection.SendAll("220 ready\r\n");
    for (;;) {
      const std::string command = ReadCommand(connection);
      if (command.empty()) return;
      if (command.rfind("USER", 0) == 0) {
        connection.SendAll("230 in\r\n");
      } else if (command.rfind("PASV", 0) == 0) {
        connection.SendAll("227 passive (127,0,0,1," + std::to_string(dataPort / 256) + "," +
                           std::to_string(dataPort % 256) + ")\r\n");
      } else if (command.rfind("RETR", 0) == 0) {
        TSocket data = listener.Accept();
        connection.SendAll("150 sending\r\n");
        if (silentData) {
          ReadCommand(connection);  // until the client gives up
        } else {
          SendUntilClosed(data);
        }
        return;
      } else {
        connection.SendAll("200 ok\r\n");
      }
    }
  }
  TLoopbackPeer peer_;
};

TEST(TransferLimits, EndlessFtpDataIsCutAtTheAnnouncedSize) {
  TEndlessFtpServer server(false);
  TTransport transport(SmallLimits());
  TMemoryStream destination;
  transport.Get(server.Url(), destination, 40000);
  EXPECT_EQ(transport.LastFailure(), "file larger than 40000 bytes");
  EXPECT_LE(destination.Size(), 40000);
}

// A peer that accepts and falls silent is given up after the idle time-out, wherever it falls silent; one
// that keeps sending slowly is not, however long the whole transfer takes.
TEST(TransferLimits, ASilentPeerIsGivenUpAfterTheIdleTimeOut) {
  const std::string file = "0123456789";
  TLoopbackPeer http([&](TSocket& connection, int) {
    const std::string path = test::RequestPath(ReadHttpRequest(connection));
    if (path == "/slow") {
      connection.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
      for (const char c : file) {
        std::this_thread::sleep_for(100ms);
        connection.SendAll(&c, 1);
      }
      return;
    }
    if (path == "/silent-body") connection.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234");
    char byte;
    connection.Receive(&byte, 1);  // held until the client goes away
  });
  TEndlessFtpServer ftp(true);
  TTransport transport(SmallLimits(400ms));
  const struct {
    std::string address;
    const char* failure;
  } cases[] = {
      {http.Url("/silent-head"), "receive: no answer within the idle time-out"},
      {http.Url("/silent-body"), "receive: no answer within the idle time-out"},
      {ftp.Url(), "data: no answer within the idle time-out"},
      {http.Url("/slow"), ""},
  };
  for (const auto& c : cases) {
    TMemoryStream destination;
    const auto started = std::chrono::steady_clock::now();
    transport.Get(c.address, destination, kSizeNotAnnounced);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(transport.LastFailure(), c.failure) << c.address;
    if (*c.failure) {
      EXPECT_LT(took, 5s) << c.address;
    }
  }
  TMemoryStream request("call"), response;
  transport.Post(http.Url("/xmlsearch/updatedrivers"), request, response);
  EXPECT_EQ(transport.LastFailure(), "receive: no answer within the idle time-out");
  EXPECT_EQ(response.Size(), 0);
}

TEST(TransferLimits, TheAgentsIdleTimeOutOutlastsTheServicesHoldOfACall) {
  // kelto-service holds kelto.updateDrivers 15 minutes by default; a held call must not be cut short.
  EXPECT_GT(TTransferLimits{}.IdleTimeout, std::chrono::minutes(15));
  EXPECT_EQ(TTransferLimits{}.MaxReplySize, 16 * 1024 * 1024);
}

// The system's name lookup cannot be cancelled; the wait for it can, by abort and by the time-out, and the
// result that comes late is handed to the discard (where the lookup's list is freed).
TEST(AbortableCall, AbortOrTheTimeOutEndsTheWaitAndTheLateResultIsDiscarded) {
  struct TLateCall {
    const char* name;
    std::chrono::milliseconds delay;
    std::chrono::milliseconds timeout;
    bool abort;
    bool answered;
  };
  const TLateCall cases[] = {
      {"answered in time", 0ms, 5s, false, true},
      {"aborted", 500ms, 5s, true, false},
      {"timed out", 500ms, 100ms, false, false},
  };
  for (const auto& c : cases) {
    TAbortSignal abort;
    if (c.abort) abort.Raise();
    auto discarded = std::make_shared<std::atomic<int>>(0);
    const auto started = std::chrono::steady_clock::now();
    const auto result = RunAbortably<int>(
        [delay = c.delay] {
          std::this_thread::sleep_for(delay);
          return 42;
        },
        [discarded](int& value) { *discarded += value; }, &abort, c.timeout);
    EXPECT_EQ(result.has_value(), c.answered) << c.name;
    if (c.answered) {
      EXPECT_EQ(*result, 42);
      continue;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms) << c.name;
    for (int i = 0; i < 300 && *discarded == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(*discarded, 42) << c.name;
  }
}

}  // namespace
}  // namespace kelto
