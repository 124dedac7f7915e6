#include "workflow/UpdateSignature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestSigning.h"
#include "TestVerifier.h"

namespace kelto {
namespace {

std::string Hex(const char* text) {
  return HexToBytes(text).value();
}

class SignedFile : public testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("kelto-signed-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".bin"))
                .string();
  }
  void TearDown() override { std::filesystem::remove(path_); }
  void Write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }

  std::string path_;
  fakes::TestVerifier verifier_{Hex(kTestPublicKeyHex)};
};

TEST_F(SignedFile, AcceptsTheSignedBytesOnly) {
  const std::string payload = Hex(kPayloadHex);
  const std::string signature = Hex(kPayloadSignatureHex);
  Write(payload);
  EXPECT_TRUE(verifier_.VerifyFile(path_, signature));

  std::string flipped = payload;
  flipped[flipped.size() / 2] ^= 0x01;
  Write(flipped);
  EXPECT_FALSE(verifier_.VerifyFile(path_, signature));
  Write(payload + "x");
  EXPECT_FALSE(verifier_.VerifyFile(path_, signature));
}

TEST_F(SignedFile, RejectsBrokenSignaturesWrongKeysAndMissingFiles) {
  const std::string payload = Hex(kPayloadHex);
  const std::string signature = Hex(kPayloadSignatureHex);
  Write(payload);
  std::string changed = signature;
  changed[changed.size() - 1] ^= 0x01;
  EXPECT_FALSE(verifier_.VerifyFile(path_, changed));
  EXPECT_FALSE(verifier_.VerifyFile(path_, ""));
  EXPECT_FALSE(verifier_.VerifyFile(path_, signature.substr(0, signature.size() - 1)));

  // The same key with its point moved: a different, valid-looking key.
  std::string otherKey = Hex(kTestPublicKeyHex);
  otherKey[40] ^= 0x01;
  fakes::TestVerifier other(otherKey);
  EXPECT_FALSE(other.VerifyFile(path_, signature));
  fakes::TestVerifier none{std::string()};
  EXPECT_FALSE(none.VerifyFile(path_, signature));

  EXPECT_FALSE(verifier_.VerifyFile(path_ + ".missing", signature));
}

TEST(UpdateSignatureFormat, PublicKeyMustBeAnUncompressedP256Point) {
  const std::string der = Hex(kTestPublicKeyHex);
  const auto key = ParseP256PublicKey(der);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(std::string(key->begin(), key->end()), der.substr(der.size() - 64));

  EXPECT_FALSE(ParseP256PublicKey(der.substr(0, der.size() - 1)));
  std::string otherCurve = der;
  otherCurve[25] = 0x22;  // last byte of the curve's object identifier
  EXPECT_FALSE(ParseP256PublicKey(otherCurve));
  std::string compressed = der;
  compressed[26] = 0x02;
  EXPECT_FALSE(ParseP256PublicKey(compressed));
}

TEST(UpdateSignatureFormat, SignatureIntegersAreRightAlignedAndStrict) {
  struct Case {
    const char* name;
    const char* der;
    bool valid;
  };
  const Case cases[] = {
      {"short r and s", "3006020101020102", true},
      {"negative r", "30060201ff020101", false},
      {"zero r", "3006020100020101", false},
      {"needless leading zero", "300702020001020101", false},
      {"trailing bytes after the sequence", "300602010102010100", false},
      {"bytes left inside the sequence", "30070201010201 0100", false},
      {"not a sequence", "3106020101020101", false},
      {"length past the end", "3008020101020101", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    std::string hex = c.der;
    std::erase(hex, ' ');
    const auto der = HexToBytes(hex);
    ASSERT_TRUE(der.has_value()) << c.name;
    EXPECT_EQ(ParseP256Signature(*der).has_value(), c.valid) << c.name;
  }
  const auto shortOne = ParseP256Signature(*HexToBytes("3006020101020102"));
  ASSERT_TRUE(shortOne);
  EXPECT_EQ((*shortOne)[31], 1);
  EXPECT_EQ((*shortOne)[63], 2);
  EXPECT_EQ((*shortOne)[0], 0);

  const auto withR = [](const std::string& r) {
    return ParseP256Signature(std::string("\x30") + static_cast<char>(r.size() + 5) + "\x02" +
                              static_cast<char>(r.size()) + r + std::string("\x02\x01\x01", 3));
  };
  const auto signBit = withR(std::string(1, '\0') + "\x80" + std::string(31, '\x22'));
  ASSERT_TRUE(signBit) << "a 32-byte r with its sign byte";
  EXPECT_EQ((*signBit)[0], 0x80);
  EXPECT_FALSE(withR("\x01" + std::string(32, '\x22'))) << "33 significant bytes";

  // A real signature from openssl: 33-byte integers with their sign byte end up as 32 bytes each.
  EXPECT_TRUE(ParseP256Signature(Hex(kPayloadSignatureHex)).has_value());
}

TEST(UpdateSignatureFormat, HexToBytes) {
  EXPECT_EQ(HexToBytes("00ff7A"), std::string("\x00\xff\x7a", 3));
  EXPECT_EQ(HexToBytes(""), std::string());
  EXPECT_FALSE(HexToBytes("0"));
  EXPECT_FALSE(HexToBytes("0g"));
}

}  // namespace
}  // namespace kelto
