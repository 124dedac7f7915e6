// HTTPS through SChannel against the TLS servers of tls_peer.py, whose throwaway CA the fixture put into the
// prefix's trusted roots: what arrives, what is refused (with nothing sent after the handshake), and Exit and the
// idle time-out during a handshake.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "protocol/RequestTransport.h"
#include "support/LoopbackPeer.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;

struct TTlsPeer {
  std::string good, wrongHost, expired, untrusted, plain;  // ports
  std::string directory;
};

TTlsPeer Peer() {
  const char* directory = std::getenv("KELTO_TLS_PEER");
  if (!directory) {
    ADD_FAILURE() << "KELTO_TLS_PEER is not set: run through ctest, which starts the TLS peer";
    return {};
  }
  TTlsPeer peer;
  peer.directory = directory;
  std::ifstream(peer.directory + "\\state") >> peer.good >> peer.wrongHost >> peer.expired >> peer.untrusted >>
      peer.plain;
  EXPECT_FALSE(peer.plain.empty()) << "no TLS peer state in " << directory;
  return peer;
}

std::string FileBytes() {
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) % 256);
  return bytes;
}

// What the peer logged after offset ("<server> <bytes received>" lines), once it holds count lines of server.
std::string LogLinesOf(const TTlsPeer& peer, const std::string& server, size_t offset, int count) {
  std::string text;
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(peer.directory + "\\log");
    std::stringstream all;
    all << in.rdbuf();
    text = all.str().size() > offset ? all.str().substr(offset) : std::string();
    int found = 0;
    for (size_t at = text.find(server + " "); at != std::string::npos; at = text.find(server + " ", at + 1)) ++found;
    if (found >= count) break;
    std::this_thread::sleep_for(20ms);
  }
  return text;
}

size_t LogSize(const TTlsPeer& peer) {
  std::ifstream in(peer.directory + "\\log", std::ios::binary | std::ios::ate);
  return in ? static_cast<size_t>(in.tellg()) : 0;
}

TEST(Https, ACallAndAFileArriveThroughTls) {
  const TTlsPeer peer = Peer();
  TTransport transport;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    TMemoryStream destination;
    transport.Get("https://" + host + ":" + peer.good + "/file", destination, kSizeNotAnnounced);
    EXPECT_EQ(transport.LastFailure(), "") << host;
    EXPECT_TRUE(destination.Bytes() == FileBytes()) << host << ": " << destination.Size() << " bytes";
  }
  TMemoryStream request("compressed call"), response;
  transport.Post("https://127.0.0.1:" + peer.good + "/xmlsearch/checkdrivers", request, response);
  EXPECT_EQ(transport.LastFailure(), "");
  EXPECT_EQ(response.Bytes(), "llac desserpmoc");
  // The trace names what was agreed: the protocol, the cipher with its strength.
  const std::string security = transport.LastSecurity();
  EXPECT_TRUE(security.rfind("TLS 1.2, ", 0) == 0 || security.rfind("TLS 1.3, ", 0) == 0) << security;
  EXPECT_NE(security.find("-bit"), std::string::npos) << security;
  TMemoryStream plain;
  transport.Post("http://127.0.0.1:1/xmlsearch/checkdrivers", request, plain);
  EXPECT_EQ(transport.LastSecurity(), "") << "nothing agreed in the clear";
}

TEST(Https, RefusedServersEndTheTransferWithNothingSentAfterTheHandshake) {
  const TTlsPeer peer = Peer();
  const struct {
    const char* name;
    std::string address;
    const char* server;  // as the peer logs it
    const char* failure;
  } cases[] = {
      {"wrong host name", "https://127.0.0.1:" + peer.wrongHost + "/file", "wrong-host",
       "issued for another host name"},
      {"expired", "https://127.0.0.1:" + peer.expired + "/file", "expired", "expired or not yet valid"},
      {"untrusted CA", "https://127.0.0.1:" + peer.untrusted + "/file", "untrusted", "trusted root"},
  };
  TTransport transport;
  for (const auto& c : cases) {
    const size_t logged = LogSize(peer);
    TMemoryStream destination, request("call"), response;
    transport.Get(c.address, destination, kSizeNotAnnounced);
    EXPECT_EQ(destination.Size(), 0) << c.name;
    EXPECT_NE(transport.LastFailure().find(c.failure), std::string::npos) << c.name << ": " << transport.LastFailure();
    transport.Post(c.address, request, response);
    EXPECT_EQ(response.Size(), 0) << c.name;
    EXPECT_EQ(LogLinesOf(peer, c.server, logged, 2), std::string(c.server) + " 0\n" + c.server + " 0\n") << c.name;
  }

  // A redirect back into the clear is not followed: the plain server sees no connection.
  const size_t logged = LogSize(peer);
  TMemoryStream destination;
  transport.Get("https://127.0.0.1:" + peer.good + "/to-http", destination, kSizeNotAnnounced);
  EXPECT_EQ(destination.Size(), 0);
  EXPECT_NE(transport.LastFailure().find("redirect from https to http refused"), std::string::npos)
      << transport.LastFailure();
  EXPECT_EQ(LogLinesOf(peer, "good", logged, 1).find("plain"), std::string::npos);
}

TTransport* gAbortTarget = nullptr;
void CALLBACK AbortOnTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  gAbortTarget->Abort();
}

// A server that accepts and never answers the client's hello: Exit (abort from a message dispatched during the
// wait, as the tray's Exit runs) and the idle time-out each end the handshake.
TEST(Https, ExitAndTheIdleTimeOutEndAHandshakePromptly) {
  test::TLoopbackPeer silent([](TSocket& connection, int) {
    char buffer[4096];
    while (connection.Receive(buffer, sizeof buffer) > 0) {
    }
  });
  const std::string address = "https://127.0.0.1:" + std::to_string(silent.Port()) + "/file";
  {
    TTransport transport;
    gAbortTarget = &transport;
    SetTimer(nullptr, 0, 300, AbortOnTimer);
    TMemoryStream destination;
    const auto started = std::chrono::steady_clock::now();
    transport.Get(address, destination, kSizeNotAnnounced);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_NE(transport.LastFailure().find("aborted"), std::string::npos) << transport.LastFailure();
  }
  TTransferLimits limits;
  limits.IdleTimeout = 400ms;
  TTransport transport(limits);
  TMemoryStream destination;
  const auto started = std::chrono::steady_clock::now();
  transport.Get(address, destination, kSizeNotAnnounced);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_NE(transport.LastFailure().find("no answer within the idle time-out"), std::string::npos)
      << transport.LastFailure();
}

}  // namespace
}  // namespace kelto
