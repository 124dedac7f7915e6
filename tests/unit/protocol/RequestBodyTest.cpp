#include <gtest/gtest.h>
#include <zlib.h>

#include "protocol/RequestBody.h"
#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

std::string Inflate(const std::string& body) {
  std::string text(1 << 20, '\0');
  uLongf size = static_cast<uLongf>(text.size());
  if (uncompress(reinterpret_cast<Bytef*>(text.data()), &size, reinterpret_cast<const Bytef*>(body.data()),
                 static_cast<uLong>(body.size())) != Z_OK) {
    return "<not a zlib stream>";
  }
  text.resize(size);
  return text;
}

TEST(RequestBody, IsOneZlibStreamAtTheDefaultLevelThatInflatesToTheCallText) {
  XmlDocument call = XmlDocument::NewCall();
  XmlElement& members = BeginCall(call, "kelto.updateSoftware");
  AddSessionId(members, "");
  AddSystemId(members, "{6F1A2B3C-0000-4000-8000-00000000AB12}");
  for (const std::string& text : {call.Save(), std::string(), std::string(200000, 'a')}) {
    const std::string body = CompressRequestBody(text);
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(body[0]), 0x78);  // deflate, window bits 15
    EXPECT_EQ(static_cast<unsigned char>(body[1]), 0x9C);  // default level
    EXPECT_EQ(Inflate(body), text);
    // zlib's one-shot compress makes the same choices: level 6, window bits 15, memory level 8, default strategy.
    std::string expected(compressBound(static_cast<uLong>(text.size())), '\0');
    uLongf size = static_cast<uLongf>(expected.size());
    compress2(reinterpret_cast<Bytef*>(expected.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION);
    expected.resize(size);
    EXPECT_EQ(body, expected);
  }
}

}  // namespace
}  // namespace kelto
