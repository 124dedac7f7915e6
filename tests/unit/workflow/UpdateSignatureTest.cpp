#include "workflow/UpdateSignature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestSigning.h"
#include "TestVerifier.h"
#include "contract/PackageStatement.h"

namespace kelto {
namespace {

std::string Hex(const char* text) {
  return HexToBytes(text).value();
}

TEST(SignedMessage, AcceptsTheSignedBytesOnly) {
  fakes::TestVerifier verifier{Hex(kTestPublicKeyHex)};
  const std::string payload = Hex(kPayloadHex);
  const std::string signature = Hex(kPayloadSignatureHex);
  EXPECT_TRUE(verifier.HasKey());
  EXPECT_TRUE(verifier.VerifyMessage(payload, signature));
  std::string flipped = payload;
  flipped[flipped.size() / 2] ^= 0x01;
  EXPECT_FALSE(verifier.VerifyMessage(flipped, signature));
  EXPECT_FALSE(verifier.VerifyMessage(payload + "x", signature));
}

TEST(SignedMessage, RejectsBrokenSignaturesAndWrongKeys) {
  fakes::TestVerifier verifier{Hex(kTestPublicKeyHex)};
  const std::string payload = Hex(kPayloadHex);
  const std::string signature = Hex(kPayloadSignatureHex);
  std::string changed = signature;
  changed[changed.size() - 1] ^= 0x01;
  EXPECT_FALSE(verifier.VerifyMessage(payload, changed));
  EXPECT_FALSE(verifier.VerifyMessage(payload, ""));
  EXPECT_FALSE(verifier.VerifyMessage(payload, signature.substr(0, signature.size() - 1)));

  // The same key with its point moved: a different, valid-looking key.
  std::string otherKey = Hex(kTestPublicKeyHex);
  otherKey[40] ^= 0x01;
  fakes::TestVerifier other(otherKey);
  EXPECT_FALSE(other.VerifyMessage(payload, signature));
  fakes::TestVerifier none{std::string()};
  EXPECT_FALSE(none.HasKey());
  EXPECT_FALSE(none.VerifyMessage(payload, signature));
}

TEST(FileHolder, HashesTheWholeFileItHolds) {
  const std::string path = (std::filesystem::temp_directory_path() / "kelto-held-payload.bin").string();
  std::ofstream(path, std::ios::binary) << Hex(kPayloadHex);
  fakes::TestFileHolder holder;
  {
    const std::unique_ptr<THeldFile> held = holder.HoldAndHash(path);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->Size, Hex(kPayloadHex).size());
    // The digest the update manifest lists for this payload, written by Python's hashlib.
    EXPECT_EQ(BytesToHex(held->Sha256), "a2ec664cff78be027c4558d4f8bb4b43051688b6f1f1fb1bc3b0aad006fa8a25");
  }
  std::filesystem::remove(path);
  EXPECT_EQ(holder.HoldAndHash(path), nullptr);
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
