// The requests as they go on the wire, captured by a raw socket peer and compared byte for byte.
#include <gtest/gtest.h>

#include "support/LoopbackPeer.h"
#include "protocol/HttpClient.h"
#include "protocol/RequestTransport.h"

namespace kelto {
namespace {

using test::PseudoRandomBytes;
using test::ReadHttpRequest;
using test::TLoopbackPeer;

constexpr const char* kTail =
    "Accept: text/html, */*\r\n"
    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
    "\r\n";

std::string ExpectedPostHead(std::string_view target, size_t length, std::uint16_t port) {
  return "POST " + std::string(target) +
         " HTTP/1.0\r\n"
         "Connection: keep-alive\r\n"
         "Content-Encoding: deflate\r\n"
         "Content-Type: text/xml; charset=UTF-8\r\n"
         "Content-Length: " +
         std::to_string(length) + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + kTail;
}

class HttpWire : public ::testing::TestWithParam<size_t> {};

TEST_P(HttpWire, PostSendsTheHeadersInOrderAndTheWholeBodyWithItsExactLength) {
  const std::string body = PseudoRandomBytes(GetParam(), 7);
  std::string captured;
  TLoopbackPeer peer([&](TSocket& connection, int) {
    captured = ReadHttpRequest(connection);
    connection.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  TTransport transport;
  TMemoryStream request(body), response;
  request.SetPosition(request.Size());  // the transport rewinds the body itself
  transport.Post(peer.Url("/xmlsearch/checkdrivers?x=1"), request, response);

  const std::string head = ExpectedPostHead("/xmlsearch/checkdrivers?x=1", body.size(), peer.Port());
  ASSERT_EQ(captured.size(), head.size() + body.size());
  EXPECT_EQ(captured.substr(0, head.size()), head);
  EXPECT_TRUE(captured.compare(head.size(), std::string::npos, body) == 0) << "body bytes differ";
  EXPECT_EQ(response.Bytes(), "ok");
  EXPECT_EQ(response.Position(), 0);
}

INSTANTIATE_TEST_SUITE_P(BodySizes, HttpWire, ::testing::Values(0, 1, 3 * 1024 * 1024 + 7));

TEST(HttpWireGet, GetIsHttp11WithoutConnectionOrContentLength) {
  std::string captured;
  TLoopbackPeer peer([&](TSocket& connection, int) {
    captured = ReadHttpRequest(connection);
    connection.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfile");
  });
  TTransport transport;
  TMemoryStream destination;
  transport.Get(peer.Url("/files/driver%201.zip?id=3#part"), destination, kSizeNotAnnounced);

  EXPECT_EQ(captured,
            "GET /files/driver%201.zip?id=3 HTTP/1.1\r\n"
            "Content-Encoding: deflate\r\n"
            "Content-Type: text/xml; charset=UTF-8\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(peer.Port()) + "\r\n" + kTail);
  EXPECT_EQ(destination.Bytes(), "file");
}

struct THeadCase {
  const char* address;
  THttpMethod method;
  const char* requestLine;
  const char* host;
};

TEST(HttpRequestHead, TargetAndHostFollowTheAddress) {
  const THeadCase cases[] = {
      {"http://drivers.example/xmlsearch/updatedrivers", THttpMethod::Post, "POST /xmlsearch/updatedrivers HTTP/1.0",
       "drivers.example"},
      {"http://drivers.example:80/a", THttpMethod::Get, "GET /a HTTP/1.1", "drivers.example"},
      {"http://drivers.example:8080", THttpMethod::Get, "GET / HTTP/1.1", "drivers.example:8080"},
      {"http://drivers.example?q=1", THttpMethod::Get, "GET /?q=1 HTTP/1.1", "drivers.example"},
      {"http://[::1]:8080/x", THttpMethod::Get, "GET /x HTTP/1.1", "[::1]:8080"},
      {"http://user:pw@h.example/a b\"<>", THttpMethod::Get, "GET /a%20b%22%3C%3E HTTP/1.1", "h.example"},
      {"http://h.example/caf\xE9", THttpMethod::Get, "GET /caf%E9 HTTP/1.1", "h.example"},
  };
  for (const auto& c : cases) {
    const auto url = ParseUrl(c.address, 80);
    ASSERT_TRUE(url) << c.address;
    const std::string head = BuildHttpRequestHead(c.method, *url, 12);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), c.requestLine) << c.address;
    EXPECT_NE(head.find(std::string("\r\nHost: ") + c.host + "\r\n"), std::string::npos) << c.address;
  }
}

TEST(HttpRequestHead, AddressesThatCouldInjectOrAreNotAddressesAreRefused) {
  for (const char* address :
       {"http://h.example/a\r\nX-Injected: 1", "http://h.example/\n", "http://h ost/", "http://h.example:0/",
        "http://h.example:65536/", "http://h.example:8x/", "http:///path", "h.example/path", "http://[::1/"}) {
    EXPECT_FALSE(ParseUrl(address, 80)) << address;
  }
}

}  // namespace
}  // namespace kelto
