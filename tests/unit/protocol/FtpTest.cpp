// Fetches over FTP from a real FTP server (pyftpdlib, started by the ctest fixture transport_ftp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "protocol/FtpClient.h"
#include "protocol/RequestTransport.h"

namespace kelto {
namespace {

struct TFtpPeer {
  std::string port;
  std::string masqueradingPort;  // names 127.0.0.2 in its passive replies
  std::string ipv6Port;          // on ::1, so extended passive mode
};

TFtpPeer Peer() {
  const char* state = std::getenv("KELTO_FTP_PEER");
  if (!state) {
    ADD_FAILURE() << "KELTO_FTP_PEER is not set: run through ctest, which starts the FTP peer";
    return {};
  }
  TFtpPeer peer;
  std::ifstream(state) >> peer.port >> peer.masqueradingPort >> peer.ipv6Port;
  EXPECT_FALSE(peer.ipv6Port.empty()) << "no FTP peer state in " << state;
  return peer;
}

std::string AllBytes() {
  std::string bytes(256 * 4096 + 99, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 256);
  return bytes;
}

struct TFtpCase {
  const char* name;
  std::string address;
  std::string expected;
};

TEST(FtpFetch, FilesArriveByteForByteAndFailuresLeaveTheDestinationEmpty) {
  const TFtpPeer peer = Peer();
  const std::string server = "127.0.0.1:" + peer.port;
  const TFtpCase cases[] = {
      {"anonymous, every byte value", "ftp://" + server + "/all-bytes.bin", AllBytes()},
      {"user and password percent-decoded", "ftp://kelto%20user:p%40ss%3Aword@" + server + "/all-bytes.bin",
       AllBytes()},
      {"encoded path", "ftp://" + server + "/sub%20dir/nested%20file.bin", "nested"},
      {"empty file", "ftp://" + server + "/empty.bin", ""},
      {"passive reply naming another host", "ftp://127.0.0.1:" + peer.masqueradingPort + "/all-bytes.bin", AllBytes()},
      {"IPv6 server, extended passive mode", "ftp://[::1]:" + peer.ipv6Port + "/all-bytes.bin", AllBytes()},
      {"missing file", "ftp://" + server + "/no-such-file.bin", ""},
      {"wrong password", "ftp://kelto%20user:wrong@" + server + "/all-bytes.bin", ""},
      {"command smuggled into the path", "ftp://" + server + "/x%0D%0ADELE%20all-bytes.bin", ""},
      {"no path", "ftp://" + server, ""},
  };
  TTransport transport;
  std::int64_t lastCount = 0;
  transport.SetWorkHandler([&](TWorkMode mode, std::int64_t count) {
    EXPECT_EQ(mode, TWorkMode::Read);
    lastCount = count;
  });
  for (const auto& c : cases) {
    lastCount = 0;
    TMemoryStream destination;
    transport.Get(c.address, destination, kSizeNotAnnounced);
    EXPECT_EQ(destination.Size(), static_cast<std::int64_t>(c.expected.size())) << c.name;
    EXPECT_TRUE(destination.Bytes() == c.expected) << c.name;
    EXPECT_EQ(destination.Position(), 0) << c.name;
    EXPECT_EQ(lastCount, static_cast<std::int64_t>(c.expected.size())) << c.name;
  }
}

TEST(FtpReplies, PassivePortsAreReadStrictly) {
  EXPECT_EQ(ParsePassivePort("227 Entering Passive Mode (127,0,0,1,4,1)."), 1025);
  EXPECT_EQ(ParsePassivePort("227 =10,1,2,3,255,255"), std::nullopt);
  for (const char* bad : {"227 (127,0,0,1,4)", "227 (127,0,0,1,4,1,9)", "227 (127,0,0,1,256,1)", "227 (127,0,0,1,0,0)",
                          "227 (127,0,0,1,-1,1)", "227 (a,b,c,d,e,f)"}) {
    EXPECT_FALSE(ParsePassivePort(bad)) << bad;
  }
  EXPECT_EQ(ParseExtendedPassivePort("229 Entering Extended Passive Mode (|||6446|)"), 6446);
  for (const char* bad : {"229 (|||0|)", "229 (|||65536|)", "229 (||6446|)", "229 (|||64x|)"}) {
    EXPECT_FALSE(ParseExtendedPassivePort(bad)) << bad;
  }
}

}  // namespace
}  // namespace kelto
