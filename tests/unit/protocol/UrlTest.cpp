#include <gtest/gtest.h>

#include "ports/Socket.h"
#include "protocol/Url.h"

namespace kelto {
namespace {

TEST(Url, PartsOfAnAddress) {
  const auto url = ParseUrl("ftp://kelto%20user:p%40ss%3Aword@files.example:2121/dir/a%20b.zip?x=1#frag", 21);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->Scheme, "ftp");
  EXPECT_TRUE(url->HasUser);
  EXPECT_EQ(url->User, "kelto user");
  EXPECT_EQ(url->Password, "p@ss:word");
  EXPECT_EQ(url->Host, "files.example");
  EXPECT_EQ(url->Port, 2121);
  EXPECT_EQ(url->Path, "/dir/a%20b.zip");
  EXPECT_EQ(url->Query, "?x=1");

  const auto plain = ParseUrl("HTTP://drivers.example", 80);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->SchemeIs("http"));
  EXPECT_EQ(plain->Port, 80);
  EXPECT_EQ(plain->Path, "");
  EXPECT_FALSE(plain->HasUser);
  EXPECT_FALSE(ParseUrl("ftp://u:%zz@h.example/f", 21));
}

TEST(Url, RedirectLocationsAreTakenRelativeToTheRequest) {
  const auto base = ParseUrl("http://h.example:8080/files/a/b.zip?x=1", 80);
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"http://other.example/c", "http://other.example/c"}, {"//other.example:81/c", "http://other.example:81/c"},
      {"/root.zip", "http://h.example:8080/root.zip"},      {"c.zip", "http://h.example:8080/files/a/c.zip"},
      {"?y=2", "http://h.example:8080/files/a/b.zip?y=2"},
  };
  for (const auto& [location, expected] : cases) EXPECT_EQ(ResolveReference(*base, location), expected) << location;
}

TEST(Url, PercentDecoding) {
  EXPECT_EQ(PercentDecode("a%20b%2fc%2F"), "a b/c/");
  EXPECT_EQ(PercentDecode("%00"), std::string(1, '\0'));
  for (const char* bad : {"%", "%2", "%g0", "abc%"}) EXPECT_FALSE(PercentDecode(bad)) << bad;
}

TEST(Url, NamesUnderInvalidAreNeverLookedUp) {
  for (const char* name : {"invalid", "kelto-service.invalid", "x.INVALID", "x.invalid."}) {
    EXPECT_TRUE(IsNeverResolvedName(name)) << name;
  }
  for (const char* name : {"invalid.example", "notinvalid", "127.0.0.1", "localhost", ""}) {
    EXPECT_FALSE(IsNeverResolvedName(name)) << name;
  }
}

}  // namespace
}  // namespace kelto
