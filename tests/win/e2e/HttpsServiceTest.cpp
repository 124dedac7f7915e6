// The agent's transport against kelto-service's HTTPS port (https_service_peer.py), whose throwaway CA the fixture
// put into the prefix's trusted roots: a kelto.checkDrivers call, the selection page it opens and a package download,
// as an update run makes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "contract/Replies.h"
#include "protocol/RequestBody.h"
#include "protocol/RequestTransport.h"
#include "protocol/ServiceEndpoints.h"
#include "protocol/XmlDocument.h"
#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

const char* const kPackage = "keltonet-2.4.0.0.zip";  // the sample catalogue's driver for the network adapter

struct TServicePeer {
  std::string directory;  // Z:\... as the fixture wrote it
  std::string base;       // https://127.0.0.1:PORT
};

TServicePeer Peer() {
  const char* directory = std::getenv("KELTO_HTTPS_SERVICE");
  if (!directory) {
    ADD_FAILURE() << "KELTO_HTTPS_SERVICE is not set: run through ctest, which starts kelto-service over HTTPS";
    return {};
  }
  std::string port;
  std::ifstream(std::string(directory) + "\\state") >> port;
  EXPECT_FALSE(port.empty()) << "no service state in " << directory;
  return {directory, "https://127.0.0.1:" + port};
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// An inventory of the one sample network adapter, compressed as the agent posts every call.
std::string CheckDriversCall() {
  XmlDocument call = XmlDocument::NewCall();
  XmlElement& report = BeginCall(call, "kelto.checkDrivers");
  AddSessionId(report, "");
  AddSystemId(report, "{5A1C0F2E-7B3D-4E69-9C41-2D8F6B0A1E37}");
  AddMember(report, "osVersion", "W7x64", false);
  AddMember(report, "hostName", "HTTPSTEST", false);
  XmlElement& entry =
      AddTypedMember(report, "hardware", "array").AppendElement("data").AppendElement("value").AppendElement("struct");
  XmlElement& device = AddTypedMember(entry, "device", "struct");
  AddMember(device, "description", "Kelto Gigabit Network Adapter", false);
  AddMember(device, "hardwareIds", "PCI\\VEN_FEED&DEV_1001&SUBSYS_00011234&REV_01, PCI\\VEN_FEED&DEV_1001", false);
  AddMember(device, "class", "Net", false);
  return CompressRequestBody(call.Save());
}

TEST(HttpsService, ACallThePageItOpensAndAPackageArriveFromTheServiceOverTls) {
  const TServicePeer peer = Peer();
  TTransport transport;

  TMemoryStream request(CheckDriversCall()), response;
  transport.Post(ServiceAddress(peer.base, kCheckDriversPath), request, response);
  ASSERT_EQ(transport.LastFailure(), "");
  const XmlDocument reply = XmlDocument::Load(response.Bytes());
  CheckResponse(reply, false);
  const std::string session = contract::DecodeCheckDriversReply(reply);
  ASSERT_EQ(session.size(), 32u) << response.Bytes();

  // The service matched the adapter: the selection page of the session offers the package's driver.
  TMemoryStream page;
  transport.Get(DriverSearchPage(peer.base, session), page, kSizeNotAnnounced);
  EXPECT_EQ(transport.LastFailure(), "");
  EXPECT_NE(page.Bytes().find("Newer drivers were found for HTTPSTEST."), std::string::npos) << page.Bytes();
  EXPECT_NE(page.Bytes().find("<td>2.4.0.0</td>"), std::string::npos) << page.Bytes();

  const std::string expected = FileBytes(peer.directory + "\\catalogue\\" + kPackage);
  ASSERT_FALSE(expected.empty());
  TMemoryStream package;
  transport.Get(peer.base + "/packages/" + kPackage, package, static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(transport.LastFailure(), "");
  EXPECT_TRUE(package.Bytes() == expected) << package.Size() << " bytes of " << expected.size();
}

}  // namespace
}  // namespace kelto
