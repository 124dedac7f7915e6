#include "crashreport/CrashReportPost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "RecordingChannel.h"
#include "crashreport/CrashReportSocket.h"
#include "ports/KeltoException.h"

namespace kelto {
namespace {

using test::TRecordingChannel;

TEST(CrashReportPost, RequestIsAPlainHttp10PostOfTheReport) {
  EXPECT_EQ(CrashReportRequest({"127.0.0.1", 8080, "/feedback"}, "Report \xE9\r\n"),
            "POST /feedback HTTP/1.0\r\n"
            "Content-Type: text/html\r\n"
            "Content-Length: 10\r\n"
            "Host: 127.0.0.1:8080\r\n"
            "Accept: text/html, */*\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "\r\n"
            "Report \xE9\r\n");
  EXPECT_NE(CrashReportRequest({"crash.example", 80, "/"}, "").find("Host: crash.example\r\n"), std::string::npos);
}

TEST(CrashReportPost, Addresses) {
  EXPECT_FALSE(DefaultCrashReportAddress().empty());
  EXPECT_NO_THROW(ParseHttpAddress(DefaultCrashReportAddress()));
  const struct {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* path;
    bool tls;
  } cases[] = {
      {"http://127.0.0.1:8080/feedback", "127.0.0.1", 8080, "/feedback", false},
      {"http://crash.example/feedback", "crash.example", 80, "/feedback", false},
      {"http://crash.example", "crash.example", 80, "/", false},
      {"https://crash.example/feedback", "crash.example", 443, "/feedback", true},
      {"https://127.0.0.1:8443/feedback", "127.0.0.1", 8443, "/feedback", true},
  };
  for (const auto& c : cases) {
    const THttpAddress a = ParseHttpAddress(c.url);
    EXPECT_EQ(a.Host, c.host);
    EXPECT_EQ(a.Port, c.port);
    EXPECT_EQ(a.Path, c.path);
    EXPECT_EQ(a.Tls, c.tls);
  }
  for (const char* bad :
       {"ftp://x/feedback", "HTTPS://x/", "http://:80/", "http://x:0/", "http://x:65536/", "http://x:8a/", ""})
    EXPECT_THROW(ParseHttpAddress(bad), EKeltoException) << bad;
}

TEST(CrashReportPost, OnlyASuccessStatusPasses) {
  EXPECT_NO_THROW(CheckCrashReportReply("HTTP/1.0 200 OK\r\n\r\nthanks"));
  EXPECT_NO_THROW(CheckCrashReportReply("HTTP/1.1 204 No Content\r\n\r\n"));
  const std::pair<const char*, const char*> failures[] = {
      {"HTTP/1.0 500 Internal Server Error\r\n\r\n", "500 Internal Server Error"},
      {"HTTP/1.1 404 Not Found\r\n\r\n", "404 Not Found"},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", "302 Found"},
      {"", "Invalid reply from the crash report collector"},
      {"garbage", "Invalid reply from the crash report collector"},
  };
  for (const auto& [reply, message] : failures) {
    try {
      CheckCrashReportReply(reply);
      ADD_FAILURE() << reply;
    } catch (const EKeltoException& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(CrashReportPost, PostConnectsSendsAndChecksTheReply) {
  TRecordingChannel channel;
  PostCrashReport(channel, "http://127.0.0.1:9/feedback", "report");
  EXPECT_FALSE(channel.tls);
  EXPECT_EQ(channel.host, "127.0.0.1");
  EXPECT_EQ(channel.port, 9);
  EXPECT_EQ(channel.sent, CrashReportRequest({"127.0.0.1", 9, "/feedback"}, "report"));
  channel.reply = "HTTP/1.0 503 Service Unavailable\r\n\r\n";
  EXPECT_THROW(PostCrashReport(channel, "http://127.0.0.1:9/feedback", "report"), EKeltoException);
}

TEST(CrashReportPost, SocketChannelPostsToALoopbackPeer) {
  EnsureSocketsStarted();
  std::uint16_t port = 0;
  TSocket listener = TSocket::ListenLoopback(port, nullptr);
  ASSERT_TRUE(listener.Valid());
  std::string received;
  std::thread peer([&] {
    TSocket connection = listener.Accept();
    char buffer[1024];
    const std::string expected = CrashReportRequest({"127.0.0.1", port, "/feedback"}, "report\r\n");
    while (received.size() < expected.size()) {
      const auto n = connection.Receive(buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
    connection.SendAll(std::string_view("HTTP/1.0 200 OK\r\n\r\nignored"));
  });
  TSocketByteChannel channel;
  EXPECT_NO_THROW(PostCrashReport(channel, "http://127.0.0.1:" + std::to_string(port) + "/feedback", "report\r\n"));
  peer.join();
  EXPECT_EQ(received, CrashReportRequest({"127.0.0.1", port, "/feedback"}, "report\r\n"));

  // Nobody listens there any more.
  listener = TSocket();
  TSocketByteChannel refused;
  EXPECT_THROW(PostCrashReport(refused, "http://127.0.0.1:" + std::to_string(port) + "/feedback", "x"),
               EKeltoException);
}

// A collector that never answers, and one whose reply never ends: the dialog's Send ends in an error either way.
TEST(CrashReportPost, ASilentOrEndlessCollectorEndsTheSendWithAnError) {
  EnsureSocketsStarted();
  const struct {
    const char* name;
    bool endless;
    const char* error;
  } cases[] = {
      {"silent", false, "lost: no answer within the idle time-out"},
      {"endless", true, "is longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    TAbortSignal stop;
    std::uint16_t port = 0;
    TSocket listener = TSocket::ListenLoopback(port, &stop);
    ASSERT_TRUE(listener.Valid());
    std::thread peer([&] {
      TSocket connection = listener.Accept();
      if (c.endless) {
        const std::string block = "HTTP/1.0 200 OK\r\n\r\n" + std::string(16 * 1024, 'x');
        while (connection.SendAll(block)) {
        }
      } else {
        char buffer[1024];
        while (connection.Receive(buffer, sizeof buffer) > 0) {  // reads the report, answers nothing
        }
      }
    });
    TSocketByteChannel channel(std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    try {
      PostCrashReport(channel, "http://127.0.0.1:" + std::to_string(port) + "/feedback", "report");
      ADD_FAILURE() << c.name;
    } catch (const EKeltoException& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
    channel = TSocketByteChannel();  // closes the connection, so the peer ends
    stop.Raise();
    peer.join();
  }
}

}  // namespace
}  // namespace kelto
