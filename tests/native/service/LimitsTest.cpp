// The pieces the service's limits are built from: what echoed text becomes, per-peer budgets and keys.
#include "formats/Printable.h"
#include "http/HttpServer.h"
#include "http/PeerRateLimit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

using namespace kelto::service;

namespace {

TEST(Printable, KeepsWellFormedUtf8AndEscapesEverythingElse) {
  const struct {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"kelto.checkDrivers", 64, "kelto.checkDrivers"},
      {"tab\there\r\n\x7F", 64, "tab\\x09here\\x0D\\x0A\\x7F"},
      {"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", 64, "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC0\xAF", 64, "\\xC0\\xAF"},                                      // overlong '/'
      {"\xE0\x80\xAF", 64, "\\xE0\\x80\\xAF"},                             // overlong, three bytes
      {"\xED\xA0\x80", 64, "\\xED\\xA0\\x80"},                             // a surrogate
      {"\xEF\xBF\xBE\xEF\xBF\xBF", 64, "\\xEF\\xBF\\xBE\\xEF\\xBF\\xBF"},  // U+FFFE, U+FFFF: not XML characters
      {"\xF4\x90\x80\x80", 64, "\\xF4\\x90\\x80\\x80"},                    // beyond U+10FFFF
      {"end\xE2\x82", 64, "end\\xE2\\x82"},                                // cut short
      {"\xFF\xFE", 64, "\\xFF\\xFE"},
      {std::string(100, 'A'), 64, std::string(64, 'A') + "..."},
      {"abc\xE2\x82\xAC", 5, "abc..."},  // a character is never split
      {"ab\x01", 5, "ab..."},            // nor an escape
      {"", 64, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in, c.max), c.out) << c.in;
}

TEST(PeerRateLimit, AllowsAnHoursBudgetAtOnceThenRefillsEvenly) {
  PeerRateLimit limit(3);
  const auto start = PeerRateLimit::Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.allow("10.0.0.1", start));
  EXPECT_FALSE(limit.allow("10.0.0.1", start));
  EXPECT_TRUE(limit.allow("10.0.0.2", start));  // every peer has its own budget
  EXPECT_FALSE(limit.allow("10.0.0.1", start + std::chrono::minutes(19)));
  EXPECT_TRUE(limit.allow("10.0.0.1", start + std::chrono::minutes(21)));  // a third of the hour: one more
  EXPECT_FALSE(limit.allow("10.0.0.1", start + std::chrono::minutes(22)));
  limit.forgetIdle(start + std::chrono::hours(2));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.allow("10.0.0.1", start + std::chrono::hours(2)));

  PeerRateLimit unlimited(0);
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(unlimited.allow("10.0.0.1", start));
}

TEST(PeerKey, OneKeyPerIpv4AddressAndPerIpv6Network) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20"},
      {"::ffff:192.168.1.20", "192.168.1.20"},  // a v4 client of a v6 listener
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"fe80::1%1", "fe80::/64"},
      {"::1", "::/64"},
  };
  for (const auto& c : cases) EXPECT_EQ(peerKey(boost::asio::ip::make_address(c.address)), c.key) << c.address;
}

}  // namespace
