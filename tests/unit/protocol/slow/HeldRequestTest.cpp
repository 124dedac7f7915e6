// The selection call is held by the service for as long as the user takes on the page: a request that nobody
// aborts must outlast every time-out a client or socket layer commonly sets (30, 60 or 120 seconds).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "protocol/RequestTransport.h"
#include "support/LoopbackPeer.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;

constexpr auto kHeld = 125s;

TEST(TransportHeldRequest, OutlastsAnyPlausibleTimeOutAndReturnsTheLateReply) {
  const std::string reply = "<methodResponse/>";
  test::TLoopbackPeer peer([&](TSocket& connection, int) {
    test::ReadHttpRequest(connection);
    std::this_thread::sleep_for(kHeld);
    connection.SendAll("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(reply.size()) + "\r\n\r\n" + reply);
  });
  TTransport transport;
  TMemoryStream request("call"), response;
  const auto start = std::chrono::steady_clock::now();
  transport.Post(peer.Url("/xmlsearch/updatedrivers"), request, response);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kHeld);
  EXPECT_EQ(response.Bytes(), reply);
}

}  // namespace
}  // namespace kelto
