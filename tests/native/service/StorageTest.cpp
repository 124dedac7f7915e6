// The storage port on both back-ends: the same calls, the same answers.
#include "TestStorage.h"
#include "formats/Inflate.h"
#include "storage/Schema.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

using namespace kelto::service;

namespace {

// Runs each TEST_P body once per Backend value, and each run gets its own freshly made
// TestStorage.
class StorageTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Built from the test's parameter when the fixture is constructed, and destroyed with it, so
  // rows from one test never reach another.
  TestStorage storage{GetParam()};
};

// backendName turns the parameter into the "Sqlite" or "Postgres" suffix of each test name.
INSTANTIATE_TEST_SUITE_P(Backends, StorageTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

// The default expiry of 1'000'000 lies past every "now" the tests pass (500, 1000), so a session
// stays alive unless a test gives it a smaller value. The host name is built with an explicit
// length of 7 because the char* constructor alone would stop at the embedded NUL.
StoredSession sessionNamed(const std::string& id, std::int64_t expires = 1'000'000) {
  // Texts as agents send them: nothing promises UTF-8, and a NUL may be among them.
  return StoredSession{id, "{5B1C}", std::string("PC-\xFC\0-x", 7), "W7x64", 100, expires, SessionState::Waiting};
}

// More offers than one statement stores, each field different from its neighbours.
std::vector<StoredOffer> manyOffers(int count) {
  std::vector<StoredOffer> offers;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    StoredOffer o;
    o.ordinal = i;
    o.device = "Device \xE4 " + n;
    o.deviceId = "PCI\\VEN_1234&DEV_" + n;
    o.installedDescription = "Old " + n;
    o.installedProvider = "Old Co";
    o.installedDate = "2008-01-01";
    o.installedVersion = "1.0." + n;
    // installedRank cycles through -1, 0, 1, so negative ranks must also round-trip.
    o.installedRank = i % 3 - 1;
    o.offeredDescription = "New " + n;
    o.provider = "Acme";
    o.date = "2024-03-04";
    o.version = "2.0." + n;
    o.rank = i * 7;
    // Odd and even ordinals alternate between two decorations, so a column mixup between
    // neighbours would show.
    o.decoration = i % 2 ? "NTamd64.6.1" : "undecorated";
    o.package = "pkg " + n + ".zip";
    o.url = "/packages/pkg%20" + n + ".zip";
    // Sizes start at 3'000'000'000, above the 32-bit signed range, so they only come back intact
    // if they are stored as 64-bit.
    o.size = 3'000'000'000LL + i;
    o.matchingDeviceId = "PCI\\VEN_1234&DEV_" + n;
    o.inf = "x64\\dev" + n + ".inf";
    // Only ordinals 0, 5, 10, … are recommended. selected is left at its default here, and callers
    // set it to match a decision.
    o.recommended = i % 5 == 0;
    offers.push_back(o);
  }
  return offers;
}

// Compares the listed fields one by one, selected included, so a stored decision is checked as
// well. Callers stream the index to point at the first offer that differs.
bool sameOffer(const StoredOffer& a, const StoredOffer& b) {
  return a.ordinal == b.ordinal && a.device == b.device && a.deviceId == b.deviceId &&
         a.installedDescription == b.installedDescription && a.installedProvider == b.installedProvider &&
         a.installedDate == b.installedDate && a.installedVersion == b.installedVersion &&
         a.installedRank == b.installedRank && a.offeredDescription == b.offeredDescription &&
         a.provider == b.provider && a.date == b.date && a.version == b.version && a.rank == b.rank &&
         a.decoration == b.decoration && a.package == b.package && a.url == b.url && a.size == b.size &&
         a.matchingDeviceId == b.matchingDeviceId && a.inf == b.inf && a.recommended == b.recommended &&
         a.selected == b.selected;
}

// Round trip of everything a session holds: 1201 offers, a deflated inventory and a decision over
// offers spread across the list.
TEST_P(StorageTest, ASessionItsInventoryOffersAndDecisionComeBackAsStored) {
  const std::string id(32, 'a');
  const std::string inventoryXml = "<methodCall>\xFC</methodCall>";
  auto offers = manyOffers(1201);
  // The inventory is stored deflated and labelled "deflate"; inventory(id) is expected to give
  // back the original text.
  storage->createSession(sessionNamed(id), deflateZlib(inventoryXml), "deflate", offers);

  // The second argument is "now". At 500 the session, which expires at 1'000'000, is alive.
  const auto session = storage->session(id, 500);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->hostName, std::string("PC-\xFC\0-x", 7));
  EXPECT_EQ(session->state, SessionState::Waiting);
  EXPECT_EQ(storage->inventory(id), inventoryXml);
  // decided returns those of the given ids that have a decision, and there is none yet.
  EXPECT_TRUE(storage->decided({id}).empty());

  // Ordinals 0, 600 and 1200 are the first, middle and last of 1201 offers, so selection must
  // reach every part of a multi-statement insert.
  EXPECT_TRUE(storage->decide(id, SessionState::Selected, {0, 600, 1200}));
  EXPECT_FALSE(storage->decide(id, SessionState::Cancelled, {}));  // once only
  // Mirrors the decision in the expected offers so that sameOffer compares the selected flags too.
  for (int chosen : {0, 600, 1200}) offers[chosen].selected = true;
  const auto stored = storage->offers(id);
  ASSERT_EQ(stored.size(), offers.size());
  for (std::size_t i = 0; i < offers.size(); ++i) EXPECT_TRUE(sameOffer(stored[i], offers[i])) << i;
  EXPECT_EQ(storage->session(id, 500)->state, SessionState::Selected);
  // The 'b' id was never stored, so only the real session is reported.
  EXPECT_EQ(storage->decided({id, std::string(32, 'b')}), std::vector<std::string>{id});
}

// The third offer repeats ordinal 1. createSession must throw StorageError and roll back the
// session row and the offers already inserted.
TEST_P(StorageTest, ASessionIsStoredWholeOrNotAtAll) {
  const std::string id(32, 'c');
  auto offers = manyOffers(3);
  offers[2].ordinal = 1;  // the same key twice: the last insert fails
  EXPECT_THROW(storage->createSession(sessionNamed(id), "<x/>", "", offers), StorageError);
  EXPECT_FALSE(storage->session(id, 500));
  EXPECT_TRUE(storage->offers(id).empty());
  // Deciding on a session that does not exist returns false.
  EXPECT_FALSE(storage->decide(id, SessionState::Selected, {}));
}

// Session 'd' expires at 200 and 'e' at 900. Purging at 500 removes 'd' with its two offers and
// keeps 'e' with its two.
TEST_P(StorageTest, ExpiredSessionsAreGoneAndPurgedWithTheirOffers) {
  storage->createSession(sessionNamed(std::string(32, 'd'), 200), "", "", manyOffers(2));
  storage->createSession(sessionNamed(std::string(32, 'e'), 900), "", "", manyOffers(2));
  // Asked at exactly its expiry time, 'd' is already gone: a session counts as expired once now
  // reaches expires.
  EXPECT_FALSE(storage->session(std::string(32, 'd'), 200));
  EXPECT_EQ(storage->purge(500, Retention{}).sessions, 1);
  EXPECT_TRUE(storage->offers(std::string(32, 'd')).empty());
  EXPECT_EQ(storage->offers(std::string(32, 'e')).size(), 2u);
}

// reopen drops the handle and opens a new one on the same file or database, as a restart would.
TEST_P(StorageTest, WhatWasStoredSurvivesAReopenOfTheCurrentSchema) {
  storage->createSession(sessionNamed(std::string(32, 'f')), "", "", manyOffers(1));
  storage.reopen();
  EXPECT_TRUE(storage->session(std::string(32, 'f'), 500));
  EXPECT_EQ(storage->offers(std::string(32, 'f')).size(), 1u);
}

// What an older kelto-service left: the first schema, a session with one offer from before offers had a decoration,
// and on PostgreSQL no table of held calls yet.
TEST_P(StorageTest, AnOlderSchemaIsBroughtUpToDateAndKeepsItsRows) {
  // Version 1 is written by raw script and the schema version is recorded, but nothing is opened
  // yet.
  TestStorage old(GetParam(), 1);
  const std::string id(32, 'o');
  // Rows are inserted past the storage layer, in the columns version 1 has. The offer row gives no
  // decoration value.
  old.execRaw("INSERT INTO sessions(id, system_id, host_name, os_version, created, expires) VALUES ('" + id +
              "', '{5B1C}', 'PC', 'W7x64', 100, 1000000);"
              "INSERT INTO offers(session_id, ordinal, device, device_id, installed_description, installed_provider, "
              "installed_date, installed_version, installed_rank, offered_description, provider, date, version, rank, "
              "package, url, size, matching_device_id, inf, recommended) VALUES ('" +
              id +
              "', 0, 'Net', 'PCI-VEN_1', '', '', '', '', -1, 'New', 'Acme', '2024-03-04', '2.0', 1, 'p.zip', "
              "'/packages/p.zip', 3000, 'PCI-VEN_1', 'x64/n.inf', 1)");
  // This first open through the storage layer must upgrade the schema without losing the row
  // inserted above.
  old.reopen();
  const auto kept = old->offers(id);
  ASSERT_EQ(kept.size(), 1u);
  // The later decoration column reads back empty for the older row.
  EXPECT_EQ(kept[0].decoration, "");
  EXPECT_EQ(kept[0].offeredDescription, "New");
  EXPECT_EQ(kept[0].size, 3000);

  const auto offers = manyOffers(2);
  old->createSession(sessionNamed(std::string(32, 'n')), "", "", offers);
  const auto stored = old->offers(std::string(32, 'n'));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(sameOffer(stored[1], offers[1]));
  // With cap 1 at now 1000 the claim is accepted (nullopt), which shows the held-calls table
  // exists after the upgrade on both back-ends.
  EXPECT_EQ(old->claimHold(HoldRecord{id, "10.0.0.7", "one:1", 1100}, 1, 1000), std::nullopt);
  old.reopen();  // the schema is recorded as current: nothing is applied twice
}

TEST_P(StorageTest, ADatabaseOfANewerSchemaIsRefused) {
  TestStorage newer(GetParam(), 1);
  newer.execRaw(GetParam() == Backend::Sqlite ? "PRAGMA user_version = 99" : "INSERT INTO schema_version VALUES (99)");
  try {
    newer.reopen();
    ADD_FAILURE() << "a schema this service does not know was opened";
  } catch (const StorageError& e) {
    EXPECT_NE(e.message.find("schema version 99, newer than"), std::string::npos) << e.message;
  }
}

// SQLite files from before the schema was versioned may hold the decoration column already.
TEST(SqliteSchema, AnUnversionedFileWithTheDecorationColumnOpens) {
  // Version 0 applies no changes and only sets user_version to 0, leaving a file that exists but
  // has no tables.
  TestStorage unversioned(Backend::Sqlite, 0);
  std::string script;
  // The changes of versions 1 and 2 are applied while user_version stays 0, which makes an
  // unversioned file that already has the later columns.
  for (int version : {1, 2})
    for (const SchemaChange& change : schemaChanges(SqlDialect::Sqlite, version)) script += change.sql + ";\n";
  unversioned.execRaw(script);
  // Opening must treat the file as unversioned without failing on columns that are already there.
  // The round trip below then checks every offer field.
  unversioned.reopen();
  const auto offers = manyOffers(1);
  unversioned->createSession(sessionNamed(std::string(32, 'u')), "", "", offers);
  EXPECT_TRUE(sameOffer(unversioned->offers(std::string(32, 'u')).at(0), offers[0]));
}

// Another process deciding is what a watch is for: the embedded file has none, PostgreSQL tells every watcher.
TEST_P(StorageTest, DecisionsTakenThroughAnotherHandleReachTheWatchers) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> heard;
  // The callback may run on another thread, so heard is guarded by the mutex and each addition
  // wakes the waiting test.
  auto watch = storage->watchDecisions([&](const std::string& id) {
    std::lock_guard lock(mutex);
    heard.push_back(id);
    changed.notify_all();
  });
  // SQLite returns no watch at all, so the test ends at that point.
  if (GetParam() == Backend::Sqlite) {
    EXPECT_EQ(watch, nullptr);
    return;
  }
  ASSERT_NE(watch, nullptr);
  // Waits up to ten seconds for at least count notifications and returns false on timeout, so the
  // ASSERT fails instead of hanging.
  const auto hears = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return heard.size() >= count; });
  };
  ASSERT_TRUE(hears(1));
  EXPECT_EQ(heard[0], "");  // connected: look at everything once

  const std::string id(32, '1');
  storage->createSession(sessionNamed(id), "", "", manyOffers(1));
  // A second Storage on the same database, standing for another service instance.
  auto otherInstance = storage.open();
  // A decision made through the other handle must reach the first handle's watcher as the session
  // id.
  ASSERT_TRUE(otherInstance->decide(id, SessionState::Cancelled, {}));
  ASSERT_TRUE(hears(2));
  EXPECT_EQ(heard[1], id);

  // A newer call of a session taken by another instance is news for the one that held it; renewing one's own is not.
  const std::string held(32, '2');
  EXPECT_EQ(storage->claimHold(HoldRecord{held, "10.0.0.7", "one:1", 1100}, 0, 1000), std::nullopt);
  // The same holder renews with a later expiry (1200). No notification follows, and lostHolds
  // reports nothing.
  EXPECT_EQ(storage->claimHold(HoldRecord{held, "10.0.0.7", "one:1", 1200}, 0, 1000), std::nullopt);
  EXPECT_TRUE(storage->lostHolds({"one:1"}).empty());
  // A different holder through the other instance takes the same session. The watcher hears the
  // session id, and "one:1" becomes lost while "two:1" is not.
  EXPECT_EQ(otherInstance->claimHold(HoldRecord{held, "10.0.0.8", "two:1", 1100}, 0, 1000), std::nullopt);
  ASSERT_TRUE(hears(3));
  EXPECT_EQ(heard[2], held);
  EXPECT_EQ(storage->lostHolds({"one:1", "two:1"}), std::vector<std::string>{"one:1"});
  watch.reset();  // stops before what it calls goes away
}

// The embedded file serves one process, which counts its own held calls; PostgreSQL counts those of every instance.
TEST_P(StorageTest, AnAddressesHeldCallsAreCountedAcrossInstances) {
  auto other = storage.open();
  // Builds a hold for a session id made of 32 copies of the given char, always from the same
  // address, so all holds count toward one address.
  const auto hold = [](char session, const char* holder, std::int64_t expires) {
    return HoldRecord{std::string(32, session), "10.0.0.7", holder, expires};
  };
  // Cap 1 at now 1000 with no hold yet, so the claim is accepted (nullopt).
  EXPECT_EQ(storage->claimHold(hold('a', "one:1", 1100), 1, 1000), std::nullopt);
  // On SQLite the other handle does not see the first hold and accepts. On PostgreSQL it sees one
  // hold and refuses.
  const auto refused = other->claimHold(hold('b', "two:1", 1100), 1, 1000);
  if (GetParam() == Backend::Sqlite) {
    EXPECT_EQ(refused, std::nullopt);
    return;
  }
  // A refusal carries how many holds the address already has.
  EXPECT_EQ(refused, std::optional<std::size_t>(1));
  // Claiming session 'a' again replaces its hold instead of adding one, so the address still has
  // one hold and fits under cap 1.
  EXPECT_EQ(other->claimHold(hold('a', "two:2", 1100), 1, 1000), std::nullopt);  // a newer call for the session
  EXPECT_EQ(other->claimHold(hold('b', "two:3", 1100), 2, 1000), std::nullopt);  // a larger cap
  // Holds 'a' and 'b' now exist, so with cap 2 the claim for 'c' is refused with 2.
  EXPECT_EQ(storage->claimHold(hold('c', "one:2", 1100), 2, 1000), std::optional<std::size_t>(2));
  // Releasing by holder frees both, whichever handle took them.
  storage->releaseHolds({"two:2", "two:3"});
  EXPECT_EQ(storage->claimHold(hold('c', "one:3", 1100), 1, 1000), std::nullopt);
  // At now 1100 the hold for 'c', which expires at 1100, no longer counts, so 'd' fits under cap
  // 1.
  EXPECT_EQ(other->claimHold(hold('d', "two:4", 1200), 1, 1100), std::nullopt);  // "c" timed out at 1100
}

// Sizes count the stored texts: a report's body, remote and content type; a post's comment and session id.
class StoredReports : public StorageTest {
 protected:
  // Pads the name with dots to exactly size bytes. size must not be smaller than name.size(), or
  // the unsigned subtraction wraps.
  void report(const std::string& name, std::size_t size, std::int64_t received) {
    storage->addCrashReport(StoredCrashReport{"", "", name + std::string(size - name.size(), '.')}, received, 0);
  }
  void feedback(const std::string& name, std::size_t size, std::int64_t received) {
    // Every feedback here belongs to session "" with rating 3, and addFeedback must accept it.
    ASSERT_TRUE(storage->addFeedback(StoredFeedback{"", 3, name + std::string(size - name.size(), '.')}, received, 0));
  }
  // The two-character name prefix identifies each entry. Reports come first, then feedback, each
  // in the order the storage returns them.
  std::vector<std::string> kept() {
    std::vector<std::string> names;
    for (const auto& r : storage->crashReports()) names.push_back(r.body.substr(0, 2));
    for (const auto& f : storage->feedback("")) names.push_back(f.comment.substr(0, 2));
    return names;
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, StoredReports, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

// Reports are 400 bytes and feedback entries 100. Retention{0, 999} keeps the newest first: r3
// (400), f2 (500), r2 (900); adding f1 would give 1000, which is over 999, so f1 and r1 go. That
// is one report and one feedback entry.
TEST_P(StoredReports, PurgeKeepsTheNewestWithinAgeAndSizeAcrossReportsAndFeedback) {
  report("r1", 400, 100);
  feedback("f1", 100, 200);
  report("r2", 400, 300);
  feedback("f2", 100, 400);
  report("r3", 400, 500);
  const PurgeCounts counts = storage->purge(1000, Retention{0, 999});
  EXPECT_EQ(kept(), (std::vector<std::string>{"r2", "r3", "f2"}));
  EXPECT_EQ(std::make_pair(counts.crashReports, counts.feedback), std::make_pair(1, 1));

  // With a maximum age of 550 at now 1000, anything received before 450 goes: r2 (300) and f2
  // (400). Only r3 (500) remains.
  EXPECT_EQ(storage->purge(1000, Retention{550, 0}).crashReports, 1);  // older than 450
  EXPECT_EQ(kept(), (std::vector<std::string>{"r3"}));
}

// Five 300-byte reports, received at 0 to 4, with a cap of 1000. Each add drops the oldest until
// the total fits, and three (900 bytes) fit while four (1200) do not. The oldest one left is
// report 2.
TEST_P(StoredReports, ACrashReportMakesRoomForItselfAtOnce) {
  for (int i = 0; i < 5; ++i)
    storage->addCrashReport(StoredCrashReport{"", "", std::to_string(i) + std::string(299, '.')}, i, 1000);
  EXPECT_EQ(storage->crashReports().size(), 3u);
  EXPECT_EQ(storage->crashReports().front().body[0], '2');
}

// With a cap of 2 per session, the third feedback for "s" is refused. Session "t" is counted on
// its own.
TEST_P(StoredReports, FeedbackPerSessionIsCapped) {
  EXPECT_TRUE(storage->addFeedback(StoredFeedback{"s", 5, "a"}, 1, 2));
  EXPECT_TRUE(storage->addFeedback(StoredFeedback{"s", 4, "b"}, 2, 2));
  EXPECT_FALSE(storage->addFeedback(StoredFeedback{"s", 3, "c"}, 3, 2));
  EXPECT_TRUE(storage->addFeedback(StoredFeedback{"t", 3, "c"}, 3, 2));
  EXPECT_EQ(storage->feedback("s").size(), 2u);
}

}  // namespace
