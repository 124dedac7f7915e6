// The request body checked by an independent peer: Python's zlib inflates it back to the call's text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "protocol/RequestBody.h"
#include "protocol/RequestTransport.h"
#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

TEST(CompressedPost, PythonsZlibInflatesTheBodyBackToTheCallText) {
  XmlDocument call = XmlDocument::NewCall();
  XmlElement& members = BeginCall(call, "kelto.checkDrivers");
  AddSessionId(members, "");
  AddSystemId(members, "{6F1A2B3C-0000-4000-8000-00000000AB12}");
  AddMember(members, "description", "Ger\xE4t & <Treiber> \"neu\"\r\n", false);
  const std::string text = call.Save();

  FILE* peer = popen("/usr/bin/python3 " KELTO_INFLATE_PEER, "r");
  ASSERT_NE(peer, nullptr);
  char port[16] = {};
  ASSERT_NE(std::fgets(port, sizeof port, peer), nullptr);
  TTransport transport;
  TMemoryStream request(CompressRequestBody(text)), response;
  transport.Post("http://127.0.0.1:" + std::to_string(std::stoi(port)) + "/xmlsearch/checkdrivers", request, response);
  pclose(peer);
  EXPECT_EQ(response.Bytes(), "same\ndeflate\n" + text);
}

}  // namespace
}  // namespace kelto
