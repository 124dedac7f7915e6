// The operators' console on both back-ends, called as the login gate calls it: a caller of each role, pages and
// JSON alike, every action checked against the role and written to the audit log with its before and after.
#include "TestStorage.h"

#include "console/ConsoleActions.h"
#include "console/ConsoleEndpoint.h"
#include "console/Json.h"
#include "formats/CrashSignature.h"
#include "formats/Escape.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kelto::service;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kHostileHost = "<img src=x onerror=alert(1)>PC";
const std::string kHostileDevice = "Net <b>\"fast\"</b> & co";

// Builds an in-memory catalogue without touching the disk. Each package gets its name as relative
// path, a file path that does not exist, size 100, a /packages/ URL and a 64-character last field.
std::shared_ptr<const Catalogue> catalogueOf(const std::vector<std::string>& packages) {
  auto catalogue = std::make_shared<Catalogue>();
  for (const std::string& name : packages)
    catalogue->addPackage(
        CataloguePackage{name, "/nonexistent/" + name, 100, "/packages/" + name, std::string(64, 'b')});
  return catalogue;
}

// Every check-in reports two devices. The first has a markup-laden description, is offered
// acme.zip and is marked matched; the second is an unmatched USB device, which is what the
// missing-drivers report counts.
MachineCheckIn checkIn(const std::string& systemId, const std::string& host, std::int64_t time) {
  MachineDevice device;
  device.description = kHostileDevice;
  device.hardwareId = "PCI\\VEN_8086&DEV_0001";
  device.hardwareIds = device.hardwareId;
  device.offeredPackage = "acme.zip";
  device.matched = true;
  MachineDevice unknown;
  unknown.description = "Mystery device";
  unknown.hardwareId = "USB\\VID_FFFF&PID_0001";
  unknown.hardwareIds = unknown.hardwareId;
  return MachineCheckIn{systemId, host, "W10x64", "10.0 build 19045 amd64", "s-" + systemId, time, {device, unknown}};
}

// Viewers are named vera and every other role otto, so audit rows can be checked by user. All
// callers share one CSRF token and one source address.
Caller callerOf(Role role) {
  return Caller{role == Role::Viewer ? "vera" : "otto", role, "csrf-token-1234", "192.0.2.7", false};
}

HttpRequest get(const std::string& target) {
  HttpRequest request;
  request.method = "GET";
  request.target = target;
  return request;
}

HttpRequest post(const std::string& target, const std::string& body) {
  HttpRequest request;
  request.method = "POST";
  request.target = target;
  request.body = body;
  return request;
}

// Runs each test once per storage back-end. The constructor registers both packages in the pilot
// state and records one machine in the broad ring, so every action starts from known
// before-values.
class ConsolePages : public ::testing::TestWithParam<Backend> {
 protected:
  ConsolePages()
      : storage_(GetParam()),
        catalogue_(catalogueOf({"acme.zip", "fast.zip"})),
        audit_(*storage_),
        console_(*storage_, catalogue_, audit_) {
    storage_->fleet().registerPackages({"acme.zip", "fast.zip"}, kPilotState, 1000);
    storage_->fleet().recordCheckIn(checkIn("{MACHINE-1}", kHostileHost, secondsSinceEpoch()), "broad");
  }

  // Calls the endpoint directly with a ready-made caller and no sign-in, the way the login gate
  // hands requests over once it knows who is asking.
  HttpReply as(Role role, const HttpRequest& request) { return console_.handle(request, callerOf(role)); }

  // Scans every package state row and returns "(none)" when the package has none, so a missing row
  // fails the comparison instead of throwing.
  std::string stateOf(const std::string& package) {
    for (const PackageStateRow& row : storage_->fleet().packageStates())
      if (row.package == package) return row.state;
    return "(none)";
  }

  TestStorage storage_;
  CurrentCatalogue catalogue_;
  StoredAuditSink audit_;
  ConsoleEndpoint console_;
};

// backendName names each instantiation after its back-end.
INSTANTIATE_TEST_SUITE_P(Backends, ConsolePages, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

TEST_P(ConsolePages, AViewerReadsEveryPageAndResourceButSeesNoForm) {
  // Machine ids contain braces, so they appear percent-encoded as %7B and %7D in the paths.
  for (const std::string target :
       {"/console/", "/console/machines", "/console/machines/%7BMACHINE-1%7D", "/console/missing-drivers",
        "/console/catalogue", "/console/crash-reports", "/console/audit", "/api/v1/overview", "/api/v1/machines",
        "/api/v1/machines/%7BMACHINE-1%7D", "/api/v1/missing-drivers", "/api/v1/catalogue", "/api/v1/crash-reports",
        "/api/v1/audit", "/api/v1/rings"}) {
    // A viewer must get 200 everywhere, and no page may contain either the block or the inline
    // form markup used for actions.
    const HttpReply reply = as(Role::Viewer, get(target));
    EXPECT_EQ(reply.status, 200u) << target;
    EXPECT_THAT(reply.body, Not(HasSubstr("<form method=\"post\""))) << target;
    EXPECT_THAT(reply.body, Not(HasSubstr("<form class=\"inline\" method=\"post\""))) << target;
  }
  // An unknown machine and an unknown crash report answer 404 rather than an empty page.
  EXPECT_EQ(as(Role::Viewer, get("/console/machines/%7BNOBODY%7D")).status, 404u);
  EXPECT_EQ(as(Role::Viewer, get("/api/v1/crash-reports/12")).status, 404u);
  // The stylesheet is served by the same endpoint, with its own content type.
  EXPECT_EQ(as(Role::Viewer, get("/console/console.css")).contentType, "text/css; charset=utf-8");
}

TEST_P(ConsolePages, AViewerIsRefusedEveryActionAndNothingChanges) {
  // Every form body carries the caller's own token, so a 403 here comes from the role and not from
  // the CSRF check.
  const std::pair<std::string, std::string> actions[] = {
      {"packages/promote", "package=acme.zip"},         {"packages/block", "package=acme.zip"},
      {"packages/pause", "package=acme.zip"},           {"machines/ring", "machine=%7BMACHINE-1%7D&ring=pilot"},
      {"rings/unattended", "ring=pilot&unattended=on"},
  };
  for (const auto& [action, form] : actions) {
    EXPECT_EQ(as(Role::Viewer, post("/console/" + action, "csrf=csrf-token-1234&" + form)).status, 403u) << action;
    // The same JSON body goes to every action even though it lacks fields some actions need; 403
    // is still expected.
    EXPECT_EQ(as(Role::Viewer, post("/api/v1/" + action, "{\"package\":\"acme.zip\",\"ring\":\"pilot\"}")).status, 403u)
        << action;
  }
  // Every subject keeps its initial value and no audit row exists, so a refusal changes nothing
  // and logs nothing.
  EXPECT_EQ(stateOf("acme.zip"), "pilot");
  EXPECT_TRUE(storage_->pausedPackages().empty());
  EXPECT_EQ(storage_->fleet().machine("{MACHINE-1}")->ring, "broad");
  EXPECT_FALSE(storage_->fleet().unattended("pilot"));
  EXPECT_EQ(storage_->fleet().audit(0, 10).total, 0);
}

TEST_P(ConsolePages, EachOperatorActionChangesItsSubjectAndIsAuditedWithBeforeAndAfter) {
  // action is the audit action name; subject, before and after are what the newest audit row must
  // hold.
  struct Case {
    std::string target;
    std::string body;
    std::string action, subject, before, after;
  };
  // The order matters. Pause and resume log offered and paused as before and after, while
  // acme.zip's state stays broad from the promote, so pausing is kept apart from the package
  // state. Resume must follow pause, since resuming an unpaused package gets 409 in the next test.
  const Case cases[] = {
      {"/console/packages/promote", "csrf=t&package=acme.zip", "package.promote", "acme.zip", "pilot", "broad"},
      {"/api/v1/packages/pause", R"({"package": "acme.zip"})", "package.pause", "acme.zip", "offered", "paused"},
      {"/console/packages/resume", "package=acme.zip", "package.resume", "acme.zip", "paused", "offered"},
      {"/api/v1/packages/block", R"({"package":"fast.zip"})", "package.block", "fast.zip", "pilot", "blocked"},
      {"/console/machines/ring", "machine=%7BMACHINE-1%7D&ring=pilot", "machine.ring", "{MACHINE-1}", "broad", "pilot"},
      {"/api/v1/rings/unattended", R"({"ring":"pilot","unattended":true})", "ring.unattended", "pilot", "off", "on"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = as(Role::Operator, post(c.target, c.body));
    ASSERT_EQ(reply.status, 200u) << c.target << ": " << reply.body;
    // audit(0, 1) is the first page of one row, and it is expected to be the action just made, so
    // rows come newest first.
    const auto newest = storage_->fleet().audit(0, 1).rows.at(0);
    EXPECT_EQ((std::vector<std::string>{newest.user, newest.address, newest.action, newest.subject, newest.before,
                                        newest.after}),
              (std::vector<std::string>{"otto", "192.0.2.7", c.action, c.subject, c.before, c.after}))
        << c.target;
  }
  EXPECT_EQ(stateOf("acme.zip"), "broad");
  EXPECT_EQ(stateOf("fast.zip"), "blocked");
  EXPECT_TRUE(storage_->pausedPackages().empty());
  EXPECT_EQ(storage_->fleet().machine("{MACHINE-1}")->ring, "pilot");
  // Setting a machine's ring by hand also pins it.
  EXPECT_TRUE(storage_->fleet().machine("{MACHINE-1}")->ringPinned);
  EXPECT_TRUE(storage_->fleet().unattended("pilot"));
  // Six successful actions leave exactly six audit rows, one per action.
  EXPECT_EQ(storage_->fleet().audit(0, 100).total, 6);
  // The audit page shows the block as adjacent action and subject cells.
  EXPECT_THAT(as(Role::Viewer, get("/console/audit")).body, HasSubstr("<td>package.block</td><td>fast.zip</td>"));
}

TEST_P(ConsolePages, ActionsInTheWrongStateOrWithBadFieldsAreRefusedAndNotAudited) {
  // Each kind of failure maps to its status: 409 for the wrong state, 404 for an unknown package,
  // machine or action, and 400 for trailing text, a non-string value, an unknown ring, a
  // non-boolean flag or an empty form field.
  const std::pair<HttpRequest, unsigned> cases[] = {
      {post("/api/v1/packages/resume", R"({"package":"acme.zip"})"), 409},  // not paused
      {post("/api/v1/packages/promote", R"({"package":"nowhere.zip"})"), 404},
      {post("/api/v1/packages/pause", R"({"package":"nowhere.zip"})"), 404},
      {post("/api/v1/packages/promote", R"({"package":["acme.zip"]})"), 400},
      {post("/api/v1/packages/promote", R"({"package":"acme.zip"} trailing)"), 400},
      {post("/api/v1/machines/ring", R"({"machine":"{MACHINE-1}","ring":"canary"})"), 400},
      {post("/api/v1/machines/ring", R"({"machine":"{NOBODY}","ring":"pilot"})"), 404},
      {post("/api/v1/rings/unattended", R"({"ring":"pilot","unattended":"maybe"})"), 400},
      {post("/api/v1/packages/delete", R"({"package":"acme.zip"})"), 404},
      {post("/console/packages/promote", "package="), 400},
  };
  // Sent as admin, so the role is never the reason for a refusal.
  for (const auto& [request, status] : cases)
    EXPECT_EQ(as(Role::Admin, request).status, status) << request.target << " " << request.body;
  // The first promote succeeds and is the only audited action; repeating it finds the package
  // already promoted and gets 409.
  as(Role::Admin, post("/api/v1/packages/promote", R"({"package":"acme.zip"})"));
  EXPECT_EQ(as(Role::Admin, post("/api/v1/packages/promote", R"({"package":"acme.zip"})")).status, 409u);
  // None of the refused requests, including the repeated promote, wrote an audit row.
  EXPECT_EQ(storage_->fleet().audit(0, 100).total, 1);
}

TEST_P(ConsolePages, AgentTextIsEscapedAndEveryFormCarriesTheCallersCsrfToken) {
  // The hostile host name must appear only as entities, on the machine list and on the machine
  // page alike.
  for (const std::string target : {"/console/machines", "/console/machines/%7BMACHINE-1%7D"}) {
    const std::string page = as(Role::Operator, get(target)).body;
    EXPECT_THAT(page, Not(HasSubstr("<img"))) << target;
    EXPECT_THAT(page, HasSubstr("&lt;img src=x onerror=alert(1)&gt;PC")) << target;
  }
  const std::string machine = as(Role::Operator, get("/console/machines/%7BMACHINE-1%7D")).body;
  // The device description goes through the same escaping, including double quotes and the
  // ampersand.
  EXPECT_THAT(machine, HasSubstr("Net &lt;b&gt;&quot;fast&quot;&lt;/b&gt; &amp; co"));
  const std::string catalogue = as(Role::Operator, get("/console/catalogue")).body;
  const std::string token = "<input type=\"hidden\" name=\"csrf\" value=\"csrf-token-1234\">";
  std::size_t forms = 0;
  // Walks every "<form" opening and checks that the first thing after its '>' is the hidden csrf
  // input carrying the caller's token.
  for (auto at = catalogue.find("<form"); at != std::string::npos; at = catalogue.find("<form", at + 1)) {
    ++forms;
    EXPECT_EQ(catalogue.substr(catalogue.find('>', at) + 1, token.size()), token);
  }
  EXPECT_EQ(forms, 7u);  // promote, pause and block for each of the two packages, and signing out
  const std::string json = as(Role::Viewer, get("/api/v1/machines")).body;
  EXPECT_THAT(json, HasSubstr(R"("host_name":"\u003cimg src=x onerror=alert(1)\u003ePC")"));
}

TEST_P(ConsolePages, MachinesAreFilteredSortedAndPagedInTheDatabase) {
  FleetStore& fleet = storage_->fleet();
  // Adds 120 machines, PC-000 to PC-119, last seen at 5000+i. Those with i divisible by 3 go to
  // pilot, 40 in all, and the rest to broad.
  for (int i = 0; i < 120; ++i) {
    char host[16];
    std::snprintf(host, sizeof host, "PC-%03d", i);
    fleet.recordCheckIn(checkIn("{M" + std::to_string(i) + "}", host, 5000 + i), i % 3 == 0 ? "pilot" : "broad");
  }
  // Offset 100 with limit 50 over ascending host names leaves the last 20 rows, starting at
  // PC-100. The hostile host of the fixture does not contain "PC-", so the total stays 120.
  const auto page3 = fleet.machines(MachineQuery{"PC-", "", false, false, "host", false, 100, 50});
  EXPECT_EQ(page3.total, 120);
  ASSERT_EQ(page3.rows.size(), 20u);
  EXPECT_EQ(page3.rows.front().hostName, "PC-100");
  // Pilot holds i = 0, 3, …, 117. Sorted by last seen, descending, the latest is PC-117, seen at
  // 5117.
  const auto pilot = fleet.machines(MachineQuery{"", "pilot", false, false, "seen", true, 0, 5});
  EXPECT_EQ(pilot.total, 40);
  EXPECT_EQ(pilot.rows.front().hostName, "PC-117");
  // Only PC-110 to PC-119 contain "PC-11", so the total is 10.
  EXPECT_EQ(fleet.machines(MachineQuery{"PC-11", "", false, false, "host", false, 0, 50}).total, 10);
  // At 50 per page, 120 machines make 3 pages. Page 2 in descending host order holds positions 50
  // to 99, PC-069 down to PC-020, so PC-070 stays on page 1.
  const std::string html = as(Role::Viewer, get("/console/machines?q=PC-&sort=host&dir=desc&page=2")).body;
  EXPECT_THAT(html, HasSubstr("120 in all; page 2 of 3"));
  EXPECT_LT(html.find("PC-069"), html.find("PC-068"));
  EXPECT_THAT(html, Not(HasSubstr("PC-070<")));
}

TEST_P(ConsolePages, DevicesNoDriverFitsAreCountedByMachines) {
  // A second machine reports the same unmatched USB device. Its row counts 2 machines, and the
  // matched PCI device is not listed at all.
  storage_->fleet().recordCheckIn(checkIn("{MACHINE-2}", "SECOND", secondsSinceEpoch()), "broad");
  const std::string json = as(Role::Viewer, get("/api/v1/missing-drivers")).body;
  EXPECT_EQ(json,
            R"({"total":1,"items":[{"hardware_id":"USB\\VID_FFFF&PID_0001","device":"Mystery device","machines":2}]})");
}

TEST_P(ConsolePages, CrashReportsAreGroupedBySignatureWithCountsPerAgentVersion) {
  // Builds a crash report text in the agent's format: an exception class, a stack whose agent
  // frame is Workflow.TDriverSearch.Run, and a module line followed by the version twice.
  // Signature and agent version are taken from this text.
  const auto report = [](const std::string& exceptionClass, const std::string& version) {
    return StoredCrashReport{"192.0.2.9:4000", "text/html",
                             "Exception class: " + exceptionClass +
                                 "\r\nException stack\r\n(00001000){kernel32.dll  } [7C800000] RaiseException\r\n"
                                 "(00012345){KeltoAgent.exe} [00413345] Workflow.TDriverSearch.Run (Line 40, "
                                 "\"Workflow.cpp\" + 3) + $4\r\n---\r\n[00400000] C:\\Kelto\\KeltoAgent.exe\r\n" +
                                 std::string(11, ' ') + version + " - " + version + "\r\n"};
  };
  // Three EAccessViolation reports across two agent versions and one EKeltoException report form
  // two signature groups.
  storage_->addCrashReport(report("EAccessViolation", "1.4.0.0"), secondsSinceEpoch(), 0);
  storage_->addCrashReport(report("EAccessViolation", "1.5.0.0"), secondsSinceEpoch(), 0);
  storage_->addCrashReport(report("EAccessViolation", "1.5.0.0"), secondsSinceEpoch(), 0);
  storage_->addCrashReport(report("EKeltoException", "1.5.0.0"), secondsSinceEpoch(), 0);
  const auto groups = storage_->fleet().crashGroups(0, 10);
  ASSERT_EQ(groups.total, 2);
  EXPECT_EQ(groups.rows[0].signature, "EAccessViolation at Workflow.TDriverSearch.Run");
  EXPECT_EQ(groups.rows[0].byAgentVersion, (std::map<std::string, std::int64_t>{{"1.4.0.0", 1}, {"1.5.0.0", 2}}));
  // newestId leads to a stored report; its page shows the stack line with the quotes escaped.
  const auto full = storage_->fleet().crashReport(groups.rows[0].newestId);
  ASSERT_TRUE(full);
  EXPECT_THAT(as(Role::Viewer, get("/console/crash-reports/" + std::to_string(full->id))).body,
              HasSubstr("Workflow.TDriverSearch.Run (Line 40, &quot;Workflow.cpp&quot; + 3)"));
}

// A database of the schema before the console: its crash reports stay readable and group under no signature, and
// both rings are there to be set.
TEST_P(ConsolePages, TheSchemaBeforeTheConsoleIsBroughtUpToDate) {
  TestStorage old(GetParam(), 3);
  // The row is inserted with raw SQL in the old table's columns only; reopening brings the schema
  // up to date.
  old.execRaw("INSERT INTO crash_reports(received, remote, content_type, body) VALUES (100, 'x', 'text/html', 'r')");
  old.reopen();
  const auto groups = old->fleet().crashGroups(0, 10);
  ASSERT_EQ(groups.rows.size(), 1u);
  EXPECT_EQ(groups.rows[0].signature, "");
  EXPECT_EQ(old->fleet().crashReport(groups.rows[0].newestId)->body, "r");
  // setUnattended returns a value rather than nullopt, which shows the pilot ring exists after the
  // upgrade.
  EXPECT_EQ(old->fleet().setUnattended("pilot", true), std::optional<bool>(false));
  EXPECT_EQ(old->fleet().rings().size(), 2u);
}

TEST(CrashSignature, NamesTheExceptionClassAndTheTopFrameOfTheAgentsOwnCode) {
  // Only the frame in KeltoAgent.exe names the location, even when another module's frame comes
  // first. Without an exception class the class reads "(unknown exception)", and without either
  // part the whole signature is "(unknown)". The agent version is the text before " - " on the
  // line after the module line.
  const std::pair<std::string, CrashFacts> cases[] = {
      {"Exception class: EFoo\nException stack\n(1){KeltoAgent.exe} [2] Unit.Proc + $10\n", {"EFoo at Unit.Proc", ""}},
      {"Exception class: EFoo\n", {"EFoo", ""}},
      {"Exception stack\n(1){other.dll     } [2] X.Y\n(1){KeltoAgent.exe} [2] A.B\n",
       {"(unknown exception) at A.B", ""}},
      {"garbage", {"(unknown)", ""}},
      {"[00400000] C:\\KeltoAgent.exe\n<00400000> 2.0.1.7 - 2.0\n", {"(unknown)", "2.0.1.7"}},
  };
  for (const auto& [text, expected] : cases) {
    const CrashFacts facts = crashFacts(text);
    EXPECT_EQ(facts.signature, expected.signature) << text;
    EXPECT_EQ(facts.agentVersion, expected.agentVersion) << text;
  }
}

TEST(ConsoleJson, FlatObjectsAreReadExactlyAndAnythingElseIsRefused) {
  // Only flat objects of string and boolean values are read, and booleans come back as the strings
  // "true" and "false". Escapes, including a surrogate pair, are decoded to UTF-8. Duplicate keys,
  // numbers, nested objects, a lone high surrogate, an unknown escape, a raw line break, a
  // trailing comma, an array and empty input all give nullopt.
  const std::pair<std::string, std::optional<JsonFields>> cases[] = {
      {R"({"a":"x","b":true,"c":false})", JsonFields{{"a", "x"}, {"b", "true"}, {"c", "false"}}},
      {" { } ", JsonFields{}},
      {R"({"a":"\"\\\/\b\f\n\r\t\u00e4\ud83d\ude00"})", JsonFields{{"a", "\"\\/\b\f\n\r\t\xC3\xA4\xF0\x9F\x98\x80"}}},
      {R"({"a":"x","a":"y"})", std::nullopt},
      {R"({"a":1})", std::nullopt},
      {R"({"a":{"b":"c"}})", std::nullopt},
      {R"({"a":"\ud83d"})", std::nullopt},
      {R"({"a":"\x"})", std::nullopt},
      {"{\"a\":\"line\nbreak\"}", std::nullopt},
      {R"({"a":"x",})", std::nullopt},
      {R"(["a"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(readFlatJsonObject(json), expected) << json;
}

TEST(ConsoleJson, StringsAreValidUtf8WithControlsEscapedAndForeignBytesTakenAsLatin1) {
  EXPECT_EQ(jsonString(std::string("a\"b\\c\x01\x7F", 7)), R"("a\"b\\c\u0001\u007f")");
  // A lone 0xE4 is not valid UTF-8 and is re-encoded as Latin-1 to C3 A4, while the valid C3 A4
  // already present passes unchanged.
  EXPECT_EQ(jsonString("Netz \xE4 \xC3\xA4"), "\"Netz \xC3\xA4 \xC3\xA4\"");
  EXPECT_EQ(jsonString(std::string("\0", 1)), R"("\u0000")");
  // Each of the three bytes is taken as Latin-1 and becomes a two-byte sequence.
  EXPECT_EQ(jsonString("\xED\xA0\x80"), "\"\xC3\xAD\xC2\xA0\xC2\x80\"");  // a UTF-16 surrogate is not UTF-8
  EXPECT_EQ(jsonString("</script>"), R"("\u003c/script\u003e")");         // safe inside a page too
}

}  // namespace
