// The console's secrets: scrypt against RFC 7914, stored hashes and what reading them refuses, cookies, and the
// transport the console answers on.
#include "accounts/Cookies.h"
#include "accounts/LoginGate.h"
#include "accounts/PasswordHash.h"
#include "accounts/Secrets.h"
#include "formats/Escape.h"

#include <gtest/gtest.h>

using namespace kelto::service;

namespace {

std::string hex(const std::string& bytes) {
  // Turns raw key bytes into lowercase hex, as the expected values are written.
  return toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// N 1024, r 8, p 1. These three numbers open the stored hash, as the prefix check below shows.
constexpr ScryptCost kTestCost{1024, 8, 1};

// Known-answer vectors: each 64-byte key is 128 hex digits, compared whole.
TEST(AccountPasswordHash, ScryptMatchesTheKnownAnswersOfRfc7914) {
  EXPECT_EQ(hex(scryptKey("", "", ScryptCost{16, 1, 1}, 64)),
            "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
            "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906");
  EXPECT_EQ(hex(scryptKey("password", "NaCl", ScryptCost{1024, 8, 16}, 64)),
            "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
            "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640");
}

TEST(AccountPasswordHash, StoredHashNamesItsCostAndSaltAndChecksOnlyItsPassword) {
  const std::string stored = hashPassword("correct horse", kTestCost);
  EXPECT_EQ(stored.rfind("scrypt$1024$8$1$", 0), 0u) << stored;
  // Worked length: the prefix is 16 characters, then 32 hex digits of salt, one '$', and 64 hex
  // digits of key, 113 in all.
  EXPECT_EQ(stored.size(), std::string("scrypt$1024$8$1$").size() + 32 + 1 + 64);
  EXPECT_TRUE(verifyPassword("correct horse", stored));
  EXPECT_FALSE(verifyPassword("correct horsf", stored));
  EXPECT_FALSE(verifyPassword("", stored));
  // Hashing the same password again gives a different string, so each hash gets its own salt.
  EXPECT_NE(hashPassword("correct horse", kTestCost), stored);  // a fresh salt each time
}

// The 32 'a' and 64 'b' are valid hex of the expected lengths, so each case breaks exactly one
// thing. Every case must throw PasswordHashFormatError rather than simply fail the check.
TEST(AccountPasswordHash, ReadingAStoredHashRefusesWhatIsNotOne) {
  const std::string salt(32, 'a');
  const std::string key(64, 'b');
  const std::string cases[] = {
      "",
      "bcrypt$1024$8$1$" + salt + "$" + key,
      "scrypt$1024$8$1$" + salt,                         // cut short
      "scrypt$1024$8$1$" + salt + "$" + key + "$extra",  // a field too many
      "scrypt$1000$8$1$" + salt + "$" + key,             // N not a power of two
      "scrypt$0$8$1$" + salt + "$" + key,                // nor zero
      "scrypt$2097152$8$1$" + salt + "$" + key,          // beyond the memory the service spends
      "scrypt$1024$x$1$" + salt + "$" + key,             // not a number
      "scrypt$1024$8$-1$" + salt + "$" + key,
      "scrypt$1024$8$1$" + salt.substr(2) + "$" + key,         // a short salt
      "scrypt$1024$8$1$" + salt + "$" + key + "0",             // odd hex
      "scrypt$1024$8$1$" + salt + "$" + key.substr(2) + "zz",  // not hex
  };
  for (const std::string& stored : cases) EXPECT_THROW(verifyPassword("pw", stored), PasswordHashFormatError) << stored;
}

// A token is 64 lowercase hex digits and differs between calls. sameSecret is false for any length
// mismatch, the empty string included.
TEST(AccountSecrets, TokensAreFreshHexAndComparedWhole) {
  const std::string a = randomToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(randomToken(), a);
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(sameSecret(a, a));
  EXPECT_FALSE(sameSecret(a, a.substr(0, 63)));
  EXPECT_FALSE(sameSecret(a, ""));
}

// Spaces around the name and the value are trimmed, and the name must match whole, not as a prefix
// or suffix. Of two equal names the first wins, and a name without '=' has no value.
TEST(AccountCookies, ValueIsFoundByExactNameAmongOthers) {
  const struct {
    std::string_view header;
    std::optional<std::string> value;
  } cases[] = {
      {"kelto_session=abc", "abc"},
      {"a=1; kelto_session=abc; b=2", "abc"},
      {"  kelto_session = abc ;", "abc"},
      {"xkelto_session=abc; kelto_session_old=def", std::nullopt},
      {"kelto_session=first; kelto_session=second", "first"},
      {"kelto_session", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cookieValue(c.header, "kelto_session"), c.value) << c.header;
}

// The fourth argument adds Secure. A fifth argument adds Max-Age before HttpOnly, and 0 asks the
// browser to drop the cookie.
TEST(AccountCookies, SetCookieIsHttpOnlyStrictAndSecureUnlessPlainHttp) {
  EXPECT_EQ(setCookie("s", "v", "/console", true), "s=v; Path=/console; HttpOnly; Secure; SameSite=Strict");
  EXPECT_EQ(setCookie("s", "", "/console", false, 0), "s=; Path=/console; Max-Age=0; HttpOnly; SameSite=Strict");
}

// All four combinations: only plain HTTP from a non-loopback peer is refused.
TEST(AccountLoginGate, ConsoleAnswersOverTlsOrFromLoopbackOnly) {
  const struct {
    bool tls;
    bool loopback;
    bool allowed;
  } cases[] = {{true, false, true}, {true, true, true}, {false, true, true}, {false, false, false}};
  for (const auto& c : cases) {
    HttpRequest request;
    request.tls = c.tls;
    request.loopback = c.loopback;
    EXPECT_EQ(consoleTransportAllowed(request), c.allowed) << c.tls << c.loopback;
  }
}

TEST(AccountJson, StringsAreQuotedWithControlsAndMarkupEscaped) {
  EXPECT_EQ(jsonString("plain"), "\"plain\"");
  EXPECT_EQ(jsonString("a\"b\\c\n<x>"), "\"a\\\"b\\\\c\\u000a\\u003cx\\u003e\"");
}

}  // namespace
