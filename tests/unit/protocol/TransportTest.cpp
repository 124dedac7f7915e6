// The request thread and the wait: progress on the calling thread, the wait serving it while the
// request runs, abort, and what stays after a request.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/LoopbackPeer.h"
#include "protocol/RequestTransport.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;
using test::PseudoRandomBytes;
using test::ReadHttpRequest;
using test::TLoopbackPeer;

struct TReport {
  TWorkMode mode;
  std::int64_t count;
  std::thread::id thread;
};

TEST(TransportProgress, ReportsUploadThenDownloadOnTheCallingThreadEndingWithTheFullCounts) {
  const std::string reply = PseudoRandomBytes(2 * 1024 * 1024, 3);
  TLoopbackPeer peer([&](TSocket& connection, int) {
    ReadHttpRequest(connection);
    connection.SendAll("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(reply.size()) + "\r\n\r\n" + reply);
  });
  std::vector<TReport> reports;
  TTransport transport;
  transport.SetWorkHandler([&](TWorkMode mode, std::int64_t count) {
    reports.push_back({mode, count, std::this_thread::get_id()});
  });
  TMemoryStream request(PseudoRandomBytes(1024 * 1024 + 1, 4)), response;
  transport.Post(peer.Url("/"), request, response);

  ASSERT_EQ(response.Bytes().size(), reply.size());
  ASSERT_FALSE(reports.empty());
  std::int64_t last[2] = {0, 0};
  bool downloading = false;
  for (const auto& report : reports) {
    EXPECT_EQ(report.thread, std::this_thread::get_id());
    const int index = report.mode == TWorkMode::Read;
    EXPECT_GE(report.count, last[index]);
    last[index] = report.count;
    downloading |= report.mode == TWorkMode::Read;
    EXPECT_FALSE(downloading && report.mode == TWorkMode::Write) << "upload reported after the download began";
  }
  EXPECT_EQ(last[0], request.Size());
  EXPECT_EQ(last[1], static_cast<std::int64_t>(reply.size()));
}

// The peer sends half the file and then waits until the calling thread has seen that half: only a wait
// that serves the calling thread while the request runs lets the transfer finish before the peer gives up.
TEST(TransportWait, TheCallingThreadIsServedWhileTheRequestRuns) {
  const std::string file = PseudoRandomBytes(512 * 1024, 5);
  std::mutex mutex;
  std::condition_variable seen;
  bool halfSeen = false;
  bool peerGaveUp = false;
  TLoopbackPeer peer([&](TSocket& connection, int) {
    ReadHttpRequest(connection);
    connection.SendAll("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.size()) + "\r\n\r\n");
    connection.SendAll(file.substr(0, file.size() / 2));
    std::unique_lock lock(mutex);
    peerGaveUp = !seen.wait_for(lock, 20s, [&] { return halfSeen; });
    lock.unlock();
    connection.SendAll(file.substr(file.size() / 2));
  });
  TTransport transport;
  transport.SetWorkHandler([&](TWorkMode, std::int64_t count) {
    if (count < static_cast<std::int64_t>(file.size() / 2)) return;
    std::lock_guard lock(mutex);
    halfSeen = true;
    seen.notify_all();
  });
  TMemoryStream destination;
  transport.Get(peer.Url("/big"), destination, kSizeNotAnnounced);
  EXPECT_FALSE(peerGaveUp);
  EXPECT_EQ(destination.Bytes(), file);
}

// A server that accepts and never answers; Abort comes from the calling thread during the wait, as Exit does.
TEST(TransportAbort, EndsAHeldRequestPromptlyAndLeavesTheTransportUsable) {
  TLoopbackPeer peer([](TSocket& connection, int index) {
    ReadHttpRequest(connection);
    if (index == 0) {
      char byte;
      connection.Receive(&byte, 1);  // held until the client goes away
      return;
    }
    connection.SendAll("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nafter");
  });
  TTransport transport;
  std::chrono::steady_clock::time_point aborted;
  transport.SetWorkHandler([&](TWorkMode mode, std::int64_t count) {
    if (mode == TWorkMode::Write && count == 4) {
      aborted = std::chrono::steady_clock::now();
      transport.Abort();
    }
  });
  TMemoryStream request("call"), response;
  transport.Post(peer.Url("/xmlsearch/updatedrivers"), request, response);
  const auto took = std::chrono::steady_clock::now() - aborted;
  EXPECT_LT(took, 2s);
  EXPECT_EQ(response.Size(), 0);
  std::printf("abort to return: %.1f ms\n", std::chrono::duration<double, std::milli>(took).count());

  transport.Abort();  // nothing in flight: no effect on the next request
  TMemoryStream destination;
  transport.Get(peer.Url("/next"), destination, kSizeNotAnnounced);
  EXPECT_EQ(destination.Bytes(), "after");
}

TEST(TransportAbort, AnErrorOfTheHandlerStopsTheRequestAndLeavesTheWait) {
  TLoopbackPeer peer([](TSocket& connection, int) {
    ReadHttpRequest(connection);
    char byte;
    connection.Receive(&byte, 1);
  });
  TTransport transport;
  transport.SetWorkHandler([](TWorkMode, std::int64_t) { throw std::runtime_error("from the handler"); });
  TMemoryStream request("call"), response;
  EXPECT_THROW(transport.Post(peer.Url("/"), request, response), std::runtime_error);
  EXPECT_EQ(response.Size(), 0);
}

TEST(TransportThread, TheLastRequestThreadIsKeptAfterTheRequestEnded) {
  TLoopbackPeer peer([](TSocket& connection, int) {
    ReadHttpRequest(connection);
    connection.SendAll("HTTP/1.0 200 OK\r\n\r\nx");
  });
  TTransport transport;
  EXPECT_EQ(transport.LastRequestThread(), 0u);
  std::uint32_t seenDuringWait = 0;
  transport.SetWorkHandler([&](TWorkMode, std::int64_t) { seenDuringWait = transport.LastRequestThread(); });
  TMemoryStream destination;
  transport.Get(peer.Url("/"), destination, kSizeNotAnnounced);
  EXPECT_NE(transport.LastRequestThread(), 0u);
  EXPECT_EQ(transport.LastRequestThread(), seenDuringWait);
}

// A destination that fails mid-transfer (a full disk) ends the fetch quietly; the stream is still rewound.
class TFailingStream final : public TStream {
 public:
  void Write(const void*, size_t size) override {
    if (written_ + static_cast<std::int64_t>(size) > 1000) throw std::runtime_error("disk full");
    written_ += static_cast<std::int64_t>(size);
  }
  size_t Read(void*, size_t) override { return 0; }
  std::int64_t Size() const override { return written_; }
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override { position_ = position; }

 private:
  std::int64_t written_ = 0;
  std::int64_t position_ = -1;
};

TEST(TransportThread, ADestinationThatFailsEndsTheFetchQuietly) {
  TLoopbackPeer peer([](TSocket& connection, int) {
    ReadHttpRequest(connection);
    connection.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + PseudoRandomBytes(100000, 9));
  });
  TTransport transport;
  TFailingStream destination;
  transport.Get(peer.Url("/"), destination, kSizeNotAnnounced);
  EXPECT_EQ(destination.Position(), 0);
  EXPECT_FALSE(transport.RequestInFlight());
}

}  // namespace
}  // namespace kelto
