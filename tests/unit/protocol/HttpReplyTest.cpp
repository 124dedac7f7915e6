// How replies are read: framing, strict parsing, redirects and the failures that leave a response empty or short.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "support/LoopbackPeer.h"
#include "protocol/HttpClient.h"
#include "protocol/RequestTransport.h"

namespace kelto {
namespace {

using test::ReadHttpRequest;
using test::RequestPath;
using test::TLoopbackPeer;

struct TReplyCase {
  const char* name;
  std::string reply;  // sent after the request, then the peer closes
  std::string body;   // what the destination holds afterwards
};

TEST(HttpReply, FramingAndStrictParsingDecideWhatArrives) {
  const TReplyCase cases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
      {"content length stops the body", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhello", "hel"},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\nT: 1\r\n\r\n",
       "hello world"},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
       "0123456789"},
      {"until close", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall of it", "all of it"},
      {"interim reply skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "ok"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", ""},
      {"server error", "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\noops", ""},
      {"cut mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", "partial"},
      {"cut mid-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nhalf", "half"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", ""},
      {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF\r\nab", ""},
      {"version 2", "HTTP/2 200 OK\r\nContent-Length: 2\r\n\r\nok", ""},
      {"two-digit status", "HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nok", ""},
      {"no status line", "hello", ""},
      {"header without colon", "HTTP/1.1 200 OK\r\nContent-Length 2\r\n\r\nok", ""},
      {"space before colon", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nok", ""},
      {"folded header", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\nContent-Length: 2\r\n\r\nok", ""},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok!", ""},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -2\r\n\r\nok", ""},
      {"overlong header line", "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a') + "\r\nContent-Length: 2\r\n\r\nok",
       ""},
      {"closed before any reply", "", ""},
  };
  for (const auto& c : cases) {
    TLoopbackPeer peer([&](TSocket& connection, int) {
      ReadHttpRequest(connection);
      connection.SendAll(c.reply);
    });
    TTransport transport;
    TMemoryStream destination;
    transport.Get(peer.Url("/file"), destination, kSizeNotAnnounced);
    EXPECT_EQ(destination.Bytes(), c.body) << c.name;
    EXPECT_EQ(destination.Position(), 0) << c.name;
  }
}

TEST(HttpReply, APostThatBreaksOffKeepsThePartThatArrivedUnrewound) {
  TLoopbackPeer peer([](TSocket& connection, int) {
    ReadHttpRequest(connection);
    connection.SendAll("HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\n<?xml");
  });
  TTransport transport;
  TMemoryStream request("x"), response;
  transport.Post(peer.Url("/"), request, response);
  EXPECT_EQ(response.Bytes(), "<?xml");
  EXPECT_EQ(response.Position(), 5);
}

// Serves "/r/N": a redirect to "/r/N-1" (absolute and path-only Locations in turn) until N is 0.
class TRedirectChain {
 public:
  TRedirectChain()
      : peer_([this](TSocket& connection, int) {
          const std::string request = ReadHttpRequest(connection);
          {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
          }
          const int left = std::stoi(RequestPath(request).substr(3));
          if (left == 0) {
            connection.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nlanded");
            return;
          }
          const std::string next = "/r/" + std::to_string(left - 1);
          const int status[] = {301, 302, 303, 307, 308};
          connection.SendAll("HTTP/1.1 " + std::to_string(status[left % 5]) + " Moved\r\nLocation: " +
                             (left % 2 ? next : peer_.Url(next)) + "\r\nContent-Length: 4\r\n\r\nmove");
        }) {}
  std::string Url(int hops) const { return peer_.Url("/r/" + std::to_string(hops)); }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> requests_;
  TLoopbackPeer peer_;
};

TEST(HttpRedirects, FifteenInARowAreFollowedTheSixteenthFails) {
  TTransport transport;
  {
    TRedirectChain chain;
    TMemoryStream destination;
    transport.Get(chain.Url(15), destination, kSizeNotAnnounced);
    EXPECT_EQ(destination.Bytes(), "landed");
    EXPECT_EQ(chain.Requests().size(), 16u);
  }
  {
    TRedirectChain chain;
    TMemoryStream destination;
    transport.Get(chain.Url(16), destination, kSizeNotAnnounced);
    EXPECT_EQ(destination.Bytes(), "");
    EXPECT_EQ(chain.Requests().size(), 16u);
  }
}

TEST(HttpRedirects, APostStaysAPostWithItsBodyOnEveryHop) {
  TRedirectChain chain;
  TTransport transport;
  TMemoryStream request("compressed call"), response;
  transport.Post(chain.Url(5), request, response);
  EXPECT_EQ(response.Bytes(), "landed");
  const auto requests = chain.Requests();
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& sent : requests) {
    EXPECT_EQ(sent.substr(0, 5), "POST ");
    EXPECT_NE(sent.find("\r\nContent-Length: 15\r\n"), std::string::npos);
    EXPECT_EQ(sent.substr(sent.size() - 15), "compressed call");
  }
}

TEST(HttpFailures, RefusedPortUnknownHostAndOtherSchemesReturnAtOnceWithNothing) {
  std::uint16_t closedPort = 0;
  { TSocket::ListenLoopback(closedPort, nullptr); }
  TLoopbackPeer ftpPeer([](TSocket& connection, int) { connection.SendAll("220 ready\r\n"); });
  const std::string addresses[] = {
      "http://127.0.0.1:" + std::to_string(closedPort) + "/file",
      "http://kelto-service.invalid/xmlsearch/checkdrivers",
      "FTP://127.0.0.1:" + std::to_string(ftpPeer.Port()) + "/file",
      "gopher://127.0.0.1:" + std::to_string(ftpPeer.Port()) + "/file",
      "not an address",
  };
  TTransport transport;
  for (const auto& address : addresses) {
    TMemoryStream destination, request("call"), response;
    const auto start = std::chrono::steady_clock::now();
    transport.Get(address, destination, kSizeNotAnnounced);
    transport.Post(address, request, response);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << address;
    EXPECT_EQ(destination.Size(), 0) << address;
    EXPECT_EQ(response.Size(), 0) << address;
  }
  EXPECT_EQ(ftpPeer.Connections(), 0);
}

TEST(HttpReplyParsing, StatusAndHeaderLines) {
  EXPECT_EQ(ParseStatusLine("HTTP/1.1 200 OK"), 200);
  EXPECT_EQ(ParseStatusLine("HTTP/1.0 404"), 404);
  for (const char* bad : {"HTTP/1.1 200OK", "HTTP/1.1  200 OK", "HTTP/1.x 200 OK", "HTTP/1.1 099 Low",
                          "http/1.1 200 OK", "HTTP/1.1 2000 OK", ""}) {
    EXPECT_FALSE(ParseStatusLine(bad)) << bad;
  }
  const auto header = ParseHeaderLine("Location: \t /next \t");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->Name, "Location");
  EXPECT_EQ(header->Value, "/next");
  for (const char* bad : {": x", " Location: /a", "Loc ation: /a", "Location"}) {
    EXPECT_FALSE(ParseHeaderLine(bad)) << bad;
  }
}

}  // namespace
}  // namespace kelto
