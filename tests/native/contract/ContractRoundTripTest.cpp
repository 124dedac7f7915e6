// Calls encoded by the contract as the agent sends them and parsed by the service's own reader; replies written by
// the service's own writer and read by the contract's decoders.
#include "rpc/XmlRpcReply.h"
#include "rpc/XmlRpcValue.h"

#include "contract/Calls.h"
#include "contract/Endpoints.h"
#include "contract/Replies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace kelto::contract {
namespace {

using service::XmlRpcStructWriter;
using service::XmlRpcValue;

// Bytes an agent's text and a service's text may hold: the four entities, a multi-byte letter, an apostrophe.
constexpr const char* kAwkward = "a&b <c> \"d\" 'e' \xC3\xBC";

struct TExpectedMember {
  std::string Name;
  XmlRpcValue::Kind Kind;
  std::string Text;
};

TEST(ContractRoundTrip, TheServiceReadsEveryCallAsTheAgentMeantIt) {
  using Kind = XmlRpcValue::Kind;
  struct TCase {
    std::function<XmlDocument()> Encode;
    std::string_view Method;
    std::vector<TExpectedMember> Members;
  };
  const TCaller caller{kAwkward, "{SYS}"};
  const TCase cases[] = {
      {[&] {
         return EncodeCheckCompatibilityCall({{"", "{SYS}"}, 65549, 0xFFFFFFFF});
       },
       kCheckCompatibilityMethod,
       {{"sessionId", Kind::Nil, ""},
        {"systemId", Kind::String, "{SYS}"},
        {"protocolVersion", Kind::Int, "65549"},
        {"softwareVersion", Kind::Int, "-1"}}},
      {[&] { return EncodeUpdateSoftwareCall(caller); },
       kUpdateSoftwareMethod,
       {{"sessionId", Kind::String, kAwkward}, {"systemId", Kind::String, "{SYS}"}}},
      {[&] { return EncodeUpdateDriversCall(caller); },
       kUpdateDriversMethod,
       {{"sessionId", Kind::String, kAwkward}, {"systemId", Kind::String, "{SYS}"}}},
      {[&] {
         XmlDocument call = XmlDocument::NewCall();
         BeginCheckDriversCall(call, {"", ""});
         return call;
       },
       kCheckDriversMethod,
       {{"sessionId", Kind::Nil, ""}, {"systemId", Kind::Nil, ""}}},
  };
  for (const TCase& c : cases) {
    const service::XmlRpcCall call = service::parseXmlRpcCall(c.Encode().Save());
    EXPECT_EQ(call.methodName, c.Method);
    // The service serves each method at the one path the agent posts it to.
    EXPECT_EQ(std::count_if(std::begin(kEndpoints), std::end(kEndpoints),
                            [&](const TEndpoint& e) { return e.Method == call.methodName; }),
              1);
    ASSERT_EQ(call.params.size(), 1u) << c.Method;
    ASSERT_EQ(call.params[0].kind, Kind::Struct) << c.Method;
    const auto& members = call.params[0].members;
    ASSERT_EQ(members.size(), c.Members.size()) << c.Method;
    for (size_t i = 0; i < members.size(); ++i) {
      EXPECT_EQ(members[i].name, c.Members[i].Name) << c.Method;
      EXPECT_EQ(members[i].value.kind, c.Members[i].Kind) << c.Method << " " << c.Members[i].Name;
      EXPECT_EQ(members[i].value.text, c.Members[i].Text) << c.Method << " " << c.Members[i].Name;
    }
  }
}

XmlDocument ServiceReply(const XmlRpcStructWriter& result) {
  return XmlDocument::Load(service::xmlRpcResponse(result));
}

TEST(ContractRoundTrip, TheAgentReadsTheServicesVersionNumbers) {
  XmlRpcStructWriter result;
  result.i4("minProtocolVersion", 65549).i4("minSoftwareVersion", -1).i4("softwareVersion", 65537);
  const TCompatibilityReply reply = DecodeCheckCompatibilityReply(ServiceReply(result));
  EXPECT_EQ(reply.MinProtocolVersion, 65549u);
  EXPECT_EQ(reply.MinSoftwareVersion, 0xFFFFFFFFu);
  EXPECT_EQ(reply.SoftwareVersion, 65537u);
}

TEST(ContractRoundTrip, TheAgentReadsTheServicesSelfUpdate) {
  XmlRpcStructWriter files;
  files.string("Keltoagent.exe", "http://s/releases/Keltoagent.exe").string("helper.dll", kAwkward);
  XmlRpcStructWriter result;
  result.structure("files", files)
      .string("manifest", "kelto-update-manifest 1\nfile: a\n")
      .string("manifestSignature", "30450221");
  const TUpdateSoftwareReply reply = DecodeUpdateSoftwareReply(ServiceReply(result));
  ASSERT_EQ(reply.Files.size(), 2u);
  EXPECT_EQ(reply.Files[0].Name, "Keltoagent.exe");
  EXPECT_EQ(reply.Files[0].Url, "http://s/releases/Keltoagent.exe");
  EXPECT_EQ(reply.Files[1].Url, kAwkward);
  EXPECT_EQ(reply.Manifest, "kelto-update-manifest 1\nfile: a\n");
  EXPECT_EQ(reply.ManifestSignatureHex, "30450221");
}

TEST(ContractRoundTrip, TheAgentReadsTheServicesSessionAndSelection) {
  XmlRpcStructWriter session;
  session.string("sessionId", "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(DecodeCheckDriversReply(ServiceReply(session)), "0123456789abcdef0123456789abcdef");

  XmlRpcStructWriter package;
  package.string("url", "ftp://s/packages/net.cab")
      .i4("size", 2147483647)
      .string("matchingDeviceId", "PCI\\VEN_8086&DEV_1234")
      .stringArray("inf", {"x64/net.inf", kAwkward})
      .string("sha256", std::string(64, 'a'))
      .string("signature", "3045");
  XmlRpcStructWriter selection;
  selection.structArray("files", {package, XmlRpcStructWriter()});
  const auto packages = DecodeUpdateDriversReply(ServiceReply(selection));
  ASSERT_TRUE(packages);
  ASSERT_EQ(packages->size(), 2u);
  const TSelectedPackage& first = (*packages)[0];
  EXPECT_EQ(first.Url, "ftp://s/packages/net.cab");
  EXPECT_EQ(first.Size, 2147483647);
  EXPECT_EQ(first.MatchingDeviceId, "PCI\\VEN_8086&DEV_1234");
  EXPECT_EQ(first.InfFiles, (std::vector<std::string>{"x64/net.inf", kAwkward}));
  EXPECT_EQ(first.Sha256, std::string(64, 'a'));
  EXPECT_EQ(first.Signature, "3045");
  EXPECT_EQ((*packages)[1].Url, "");

  XmlRpcStructWriter nothingChosen;
  nothingChosen.structArray("files", {});
  EXPECT_TRUE(DecodeUpdateDriversReply(ServiceReply(nothingChosen))->empty());
}

TEST(ContractRoundTrip, TheAgentReadsTheServicesFault) {
  const auto fault = DecodeFault(XmlDocument::Load(service::xmlRpcFault(4, kAwkward)));
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->Code, "4");
  EXPECT_EQ(fault->Text, kAwkward);
}

}  // namespace
}  // namespace kelto::contract
