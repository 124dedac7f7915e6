// Install results, package counts and pauses on both back-ends, and the rule that pauses a package.
#include "TestStorage.h"

#include <gtest/gtest.h>

using namespace kelto::service;

namespace {

// By the pause-rule cases below, the three numbers act as the fewest counted installs before a
// pause, the failure share in percent that pauses, and how many recent results are weighed. A
// first number of 0 never pauses, so kNeverPause lets counts pile up without side effects.
constexpr PausePolicy kPolicy{4, 50, 6};
constexpr PausePolicy kNeverPause{0, 50, 6};

StoredInstallResult run(const std::string& package, const std::string& outcome,
                        const std::string& hardwareId = "PCI\\VEN_1234&DEV_0001") {
  StoredInstallResult r;
  r.package = package;
  r.packageUrl = "http://drivers.lan/packages/" + package;
  // Sixty-four characters, the length of a SHA-256 digest written in hex.
  r.packageSha256 = std::string(64, 'a');
  r.hardwareId = hardwareId;
  r.infPath = "x64\\net.inf";
  r.outcome = outcome;
  r.windowsError = outcome == "installed" ? 0 : 0xE0000203;
  r.reason = outcome == "installed" ? "" : "devcon: the INF was refused";
  // Texts as agents send them: nothing promises UTF-8, and a NUL may be among them.
  r.device = std::string("Netz \xE4\0x", 8);
  r.before = StoredDriverFacts{"oem3.inf", "1.0", "1-1-2008", "Old Co"};
  r.after = StoredDriverFacts{"oem9.inf", "2.0", "3-4-2024", "Acme"};
  // The kind is derived from the outcome by the same rule the service uses, so each helper result
  // is classified as a real report would be.
  r.kind = resultKindOf(false, outcome);
  return r;
}

// The undo of an install, as the agent reports it: the same outcome names, no package address.
StoredInstallResult undo(const std::string& package, const std::string& outcome = "installed") {
  StoredInstallResult r = run(package, outcome);
  // An undo report carries no package address; only the package name ties it to its counts.
  r.packageUrl.clear();
  r.kind = resultKindOf(true, outcome);
  return r;
}

StoredResultsReport reportOf(const std::string& session, std::vector<StoredInstallResult> results) {
  return StoredResultsReport{session, "{5B1C}", false, false, "System Restore is off", std::move(results)};
}

class InstallResultsStorage : public ::testing::TestWithParam<Backend> {
 protected:
  std::vector<NewPause> add(std::vector<StoredInstallResult> results, const std::string& session,
                            const PausePolicy& policy = kPolicy) {
    return storage->addResults(reportOf(session, std::move(results)), 1000, policy);
  }
  // Each outcome from a machine of its own, as agents report: one session each.
  std::vector<NewPause> each(const std::string& package, const std::vector<std::string>& outcomes,
                             const PausePolicy& policy = kPolicy) {
    std::vector<NewPause> paused;
    for (const std::string& outcome : outcomes)
      for (NewPause& p : add({run(package, outcome)}, "m" + std::to_string(++machines_), policy))
        paused.push_back(std::move(p));
    return paused;
  }

  TestStorage storage{GetParam()};

 private:
  int machines_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Backends, InstallResultsStorage, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         backendName);

TEST_P(InstallResultsStorage, ResultsComeBackPerSessionAsStored) {
  const StoredInstallResult installed = run("a.zip", "installed");
  StoredInstallResult unknown = run("", "skipped");
  unknown.restartNeeded = true;
  // The second result has an empty package name. It must still be stored and returned, though it
  // appears in no standing.
  add({installed, unknown}, "s1");
  add({run("a.zip", "failed")}, "s2");

  const auto results = storage->results("s1");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].device, installed.device);
  EXPECT_EQ(results[0].packageUrl, installed.packageUrl);
  EXPECT_EQ(results[0].before.driverDate, "1-1-2008");
  EXPECT_EQ(results[0].after.providerName, "Acme");
  EXPECT_EQ(results[0].kind, ResultKind::Installed);
  EXPECT_EQ(results[1].package, "");
  EXPECT_TRUE(results[1].restartNeeded);
  EXPECT_EQ(storage->results("s2").at(0).windowsError, 0xE0000203);
  // A session with no reports yields an empty list rather than an error.
  EXPECT_TRUE(storage->results("s3").empty());
}

TEST_P(InstallResultsStorage, CountsArePerPackageAndHardwareIdAndSkipWhatWasNotTried) {
  add({run("a.zip", "installed"), run("a.zip", "failed", "PCI\\VEN_1234&DEV_0002"), run("a.zip", "skipped"),
       run("a.zip", "tool-refused"), run("", "failed"), undo("b.cab")},
      "s1", kNeverPause);
  add({run("a.zip", "restart-needed")}, "s2", kNeverPause);
  add({run("a.zip", "unpack-failed"), undo("a.zip", "failed")}, "s3", kNeverPause);

  const auto standings = storage->packageStandings();
  ASSERT_EQ(standings.size(), 2u);
  EXPECT_EQ(standings[0].package, "a.zip");
  EXPECT_FALSE(standings[0].paused);
  ASSERT_EQ(standings[0].counts.size(), 2u);
  const PackageCounts& first = standings[0].counts[0];
  EXPECT_EQ(first.hardwareId, "PCI\\VEN_1234&DEV_0001");
  // Failures are installs too. For DEV_0001, installed in s1, restart-needed in s2 and
  // unpack-failed in s3 give 3 installs. Unpack-failed is 1 failure, and the failed undo in s3 is
  // 1 rollback.
  EXPECT_EQ(std::tie(first.installs, first.failures, first.rollbacks), std::make_tuple(3, 1, 1));
  const PackageCounts& second = standings[0].counts[1];
  EXPECT_EQ(std::tie(second.installs, second.failures, second.rollbacks), std::make_tuple(1, 1, 0));
  EXPECT_EQ(standings[1].package, "b.cab");
  EXPECT_EQ(standings[1].counts.at(0).rollbacks, 1);
}

TEST_P(InstallResultsStorage, ASessionsOfferCountsOnceForItsInstallAndOnceForItsRollback) {
  add({run("a.zip", "failed"), run("a.zip", "failed"), run("a.zip", "installed")}, "s1", kNeverPause);
  add({run("a.zip", "failed")}, "s1", kNeverPause);
  add({undo("a.zip"), undo("a.zip", "failed")}, "s1", kNeverPause);
  add({undo("a.zip")}, "s1", kNeverPause);

  const PackageCounts counts = storage->packageStandings().at(0).counts.at(0);
  // Within one session s1, four install results and three undos collapse to one install, one
  // failure and one rollback.
  EXPECT_EQ(std::tie(counts.installs, counts.failures, counts.rollbacks), std::make_tuple(1, 1, 1));
  EXPECT_EQ(storage->results("s1").size(), 7u) << "every report is kept, counted or not";
}

TEST_P(InstallResultsStorage, APackageIsPausedOnceItsRecentInstallsFailTooOftenAndResumedAfresh) {
  // Three results are below the minimum of 4, so no pause yet, even for b.cab's three failures.
  EXPECT_TRUE(each("a.zip", {"failed", "installed", "failed"}).empty());
  EXPECT_TRUE(each("b.cab", {"failed", "failed", "failed"}).empty());
  // The fourth install pauses each package. a.zip has 2 failures of 4, which is 50% and meets the
  // share. b.cab has 3 of 4.
  const auto paused = add({run("a.zip", "installed"), run("b.cab", "installed")}, "s1");
  ASSERT_EQ(paused.size(), 2u);
  EXPECT_EQ(paused[0].package, "a.zip");
  EXPECT_EQ(paused[0].reason, "2 of 4 installs failed or were rolled back");
  EXPECT_EQ(paused[1].reason, "3 of 4 installs failed or were rolled back");
  EXPECT_TRUE(each("a.zip", {"failed"}).empty()) << "paused already";
  EXPECT_EQ(storage->pausedPackages().at("a.zip"), "2 of 4 installs failed or were rolled back");

  storage->setPaused("a.zip", std::nullopt, 2000);
  EXPECT_EQ(storage->pausedPackages().count("a.zip"), 0u);
  // After a resume only later reports count. Three failures are again below 4 installs.
  EXPECT_TRUE(each("a.zip", {"failed", "failed", "failed"}).empty()) << "the reports before the resume count no more";
  // A rollback adds to the failing side without adding an install, so 3 installs still don't
  // pause.
  EXPECT_TRUE(add({undo("a.zip")}, "s2").empty());
  // Now there are 4 installs, and 3 failures plus 1 rollback make 4 of 4.
  EXPECT_EQ(each("a.zip", {"installed"}).at(0).reason, "4 of 4 installs failed or were rolled back");

  storage->setPaused("c.7z", std::string(kAdministratorPause), 3000);
  const auto standings = storage->packageStandings();
  ASSERT_EQ(standings.size(), 3u);
  EXPECT_EQ(standings[2].package, "c.7z");
  EXPECT_TRUE(standings[2].paused);
  EXPECT_EQ(standings[2].pauseReason, kAdministratorPause);
  EXPECT_TRUE(standings[2].counts.empty());
  // Both automatic pauses and the administrator's pause on a package without results survive
  // reopening the storage.
  storage.reopen();
  EXPECT_EQ(storage->pausedPackages().size(), 3u);
}

TEST_P(InstallResultsStorage, OnlyTheMostRecentResultsCount) {
  // Five old failures and five installs are half of all, but the window of six sees one failure.
  each("a.zip", std::vector<std::string>(5, "failed"), kNeverPause);
  std::vector<StoredInstallResult> installs;  // one machine with five devices the package serves
  for (int device = 1; device <= 5; ++device)
    installs.push_back(run("a.zip", "installed", "PCI\\VEN_1234&DEV_000" + std::to_string(device)));
  // The window is taken across hardware ids. The newest six results are the five installs plus one
  // failure, 1 of 6, under 50%.
  EXPECT_TRUE(add(installs, "s1").empty());
  EXPECT_TRUE(storage->pausedPackages().empty());
}

// The share is inclusive: {10,3,0} at 30% pauses, while {10,2,0} at 20% does not. Below the
// minimum, even 9 of 9 failing is spared. Failures plus rollbacks are capped at installs, so 2 +
// 15 reads "10 of 10".
TEST(PauseRule, PausesAtTheShareOnceThereAreEnoughInstalls) {
  struct Case {
    RecentResults recent;
    PausePolicy policy;
    const char* reason;  // nullptr: not paused
  } cases[] = {
      {{12, 5, 2}, {10, 30, 50}, "7 of 12 installs failed or were rolled back"},
      {{10, 3, 0}, {10, 30, 50}, "3 of 10 installs failed or were rolled back"},
      {{10, 2, 0}, {10, 30, 50}, nullptr},
      {{9, 9, 0}, {10, 30, 50}, nullptr},
      {{10, 10, 0}, {0, 30, 50}, nullptr},
      {{10, 2, 15}, {10, 30, 50}, "10 of 10 installs failed or were rolled back"},
      {{1, 0, 0}, {1, 1, 50}, nullptr},
      {{1, 1, 0}, {1, 100, 50}, "1 of 1 installs failed or were rolled back"},
  };
  for (const Case& c : cases) {
    const auto reason = automaticPauseReason(c.recent, c.policy);
    // Mapping a missing reason to "(none)" lets one comparison check both paused and unpaused
    // cases.
    EXPECT_EQ(reason.value_or("(none)"), c.reason ? c.reason : "(none)")
        << c.recent.installs << " installs, " << c.recent.failures << " failed, " << c.recent.rollbacks << " back";
  }
}

// Outcome names match exactly, so "Installed" counts for nothing. An undo counts as a rollback
// when its outcome was installed, restart-needed or failed, but not when it was refused or
// skipped.
TEST(PauseRule, OutcomesCountAsTheAgentNamesThem) {
  const struct {
    bool rollback;
    const char* outcome;
    ResultKind kind;
  } cases[] = {
      {false, "installed", ResultKind::Installed},
      {false, "restart-needed", ResultKind::Installed},
      {false, "failed", ResultKind::Failed},
      {false, "unpack-failed", ResultKind::Failed},
      {false, "package-refused", ResultKind::NotCounted},
      {false, "skipped", ResultKind::NotCounted},
      {false, "tool-refused", ResultKind::NotCounted},
      {false, "Installed", ResultKind::NotCounted},
      {false, "", ResultKind::NotCounted},
      {true, "installed", ResultKind::RolledBack},
      {true, "restart-needed", ResultKind::RolledBack},
      {true, "failed", ResultKind::RolledBack},
      {true, "tool-refused", ResultKind::NotCounted},
      {true, "skipped", ResultKind::NotCounted},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resultKindOf(c.rollback, c.outcome), c.kind) << (c.rollback ? "undo: " : "install: ") << c.outcome;
}

}  // namespace
