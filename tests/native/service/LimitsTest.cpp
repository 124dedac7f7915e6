// The pieces the service's limits are built from: what echoed text becomes, per-peer budgets and keys, retention.
#include "HttpServer.h"
#include "PeerRateLimit.h"
#include "Printable.h"
#include "SqliteStorage.h"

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

class StoredReports : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("kelto-retention-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    storage = std::make_unique<SqliteStorage>(dir / "db.sqlite");
  }
  void TearDown() override {
    storage.reset();
    std::filesystem::remove_all(dir);
  }

  // Sizes count the stored texts: a report's body, remote and content type; a post's comment and session id.
  void report(const std::string& name, std::size_t size, std::int64_t received) {
    storage->addCrashReport(StoredCrashReport{"", "", name + std::string(size - name.size(), '.')}, received, 0);
  }
  void feedback(const std::string& name, std::size_t size, std::int64_t received) {
    ASSERT_TRUE(storage->addFeedback(StoredFeedback{"", 3, name + std::string(size - name.size(), '.')}, received, 0));
  }
  std::vector<std::string> kept() {
    std::vector<std::string> names;
    for (const auto& r : storage->crashReports()) names.push_back(r.body.substr(0, 2));
    for (const auto& f : storage->feedback("")) names.push_back(f.comment.substr(0, 2));
    return names;
  }

  std::filesystem::path dir;
  std::unique_ptr<Storage> storage;
};

TEST_F(StoredReports, PurgeKeepsTheNewestWithinAgeAndSizeAcrossReportsAndFeedback) {
  report("r1", 400, 100);
  feedback("f1", 100, 200);
  report("r2", 400, 300);
  feedback("f2", 100, 400);
  report("r3", 400, 500);
  const PurgeCounts counts = storage->purge(1000, Retention{0, 999});
  EXPECT_EQ(kept(), (std::vector<std::string>{"r2", "r3", "f2"}));
  EXPECT_EQ(std::make_pair(counts.crashReports, counts.feedback), std::make_pair(1, 1));

  EXPECT_EQ(storage->purge(1000, Retention{550, 0}).crashReports, 1);  // older than 450
  EXPECT_EQ(kept(), (std::vector<std::string>{"r3"}));
}

TEST_F(StoredReports, ACrashReportMakesRoomForItselfAtOnce) {
  for (int i = 0; i < 5; ++i)
    storage->addCrashReport(StoredCrashReport{"", "", std::to_string(i) + std::string(299, '.')}, i, 1000);
  EXPECT_EQ(storage->crashReports().size(), 3u);
  EXPECT_EQ(storage->crashReports().front().body[0], '2');
}

TEST_F(StoredReports, FeedbackPerSessionIsCapped) {
  EXPECT_TRUE(storage->addFeedback(StoredFeedback{"s", 5, "a"}, 1, 2));
  EXPECT_TRUE(storage->addFeedback(StoredFeedback{"s", 4, "b"}, 2, 2));
  EXPECT_FALSE(storage->addFeedback(StoredFeedback{"s", 3, "c"}, 3, 2));
  EXPECT_TRUE(storage->addFeedback(StoredFeedback{"t", 3, "c"}, 3, 2));
  EXPECT_EQ(storage->feedback("s").size(), 2u);
}

}  // namespace
