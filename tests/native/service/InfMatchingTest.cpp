/*
 * Tests the chain from INF text to driver offers. InfFile parses sections, strings, quotes and
 * UTF-16; readDriverInf turns that into a version stamp, manufacturers with their OS decorations,
 * and models. The decoration functions decide which models section a Windows target reads, and
 * bestDriver, matchInventory and explainMatching rank catalogue candidates for reported devices.
 * Fixture INFs come from the KELTO_SERVICE_FIXTURES directory, MatchingCatalogue builds small
 * catalogues of one INF per package, and targets come from a short name such as W7x64 or from
 * osInfo-style fields.
 */
#include "catalogue/Catalogue.h"
#include "catalogue/DriverInf.h"
#include "catalogue/InfFile.h"
#include "catalogue/MatchExplanation.h"
#include "catalogue/Matcher.h"
#include "catalogue/OsTarget.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <tuple>
#include <sstream>

using namespace kelto::service;

namespace {

// Reads a fixture whole in binary mode, so CR/LF pairs and byte order marks reach the parser
// unchanged. A missing file yields an empty string, not an error.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KELTO_SERVICE_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Turns ASCII into UTF-16LE by prefixing the little-endian byte order mark and following each byte
// with a zero byte. It is only correct for 7-bit input.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(InfFile, ReadsSectionsStringsQuotesCommentsAndContinuations) {
  const InfFile inf = InfFile::parse(fixture("acme-net.inf"));
  ASSERT_NE(inf.section("VERSION"), nullptr);  // section names ignore case
  EXPECT_EQ(inf.value("Version", "provider"), "Acme \"Networks\", Inc.");
  EXPECT_EQ(inf.value("Version", "Class"), "Net");

  const InfSection* models = inf.section("acme.ntamd64.6.1");
  ASSERT_NE(models, nullptr);
  ASSERT_EQ(models->lines.size(), 2u);  // the comment line is gone, the continued line is one
  const InfLine& gig = models->lines[0];
  EXPECT_EQ(gig.key, "Acme Gigabit Adapter (Windows 7 x64)");
  EXPECT_EQ(gig.values, (std::vector<std::string>{"Gig.Install", "PCI\\VEN_1234&DEV_0001", "PCI\\VEN_1234&CC_0200"}));
  EXPECT_EQ(models->lines[1].key, "Acme 100% Fast Ethernet");

  // A ';' inside quotes is text, not a comment.
  EXPECT_EQ(inf.substitute("%Gig.x86%"), "Acme Gigabit Adapter (32-bit; legacy)");
  // %% collapses to one %, and an unknown %name% is left as written rather than emptied.
  EXPECT_EQ(inf.substitute("100%% and %Unknown%"), "100% and %Unknown%");
}

TEST(InfFile, ReadsUtf16WithByteOrderMark) {
  // Section names, key names and the quoted Strings value are all read through the byte order
  // mark, and the quotes around the value are dropped.
  const InfFile inf = InfFile::parse(utf16le("[Version]\r\nProvider=%P%\r\n[Strings]\r\nP=\"Wide Co\"\r\n"));
  EXPECT_EQ(inf.value("Version", "Provider"), "Wide Co");
}

TEST(DriverInf, ReadsVersionManufacturersAndDecoratedModels) {
  const DriverInf driver = readDriverInf(InfFile::parse(fixture("acme-net.inf")));
  EXPECT_EQ(driver.provider, "Acme \"Networks\", Inc.");
  EXPECT_EQ(driver.classGuid, "{4d36e972-e325-11ce-bfc1-08002be10318}");
  // The DriverVer date is held as a YYYYMMDD integer, the version as four dotted numbers.
  EXPECT_EQ(driver.stamp.date, 20120621);
  EXPECT_EQ(driver.stamp.versionText(), "6.1.7600.1");
  ASSERT_EQ(driver.manufacturers.size(), 1u);
  ASSERT_EQ(driver.manufacturers[0].decorations.size(), 4u);  // undecorated + three listed
  EXPECT_EQ(driver.manufacturers[0].decorations[3].text, "NTamd64.6.1");
  ASSERT_EQ(driver.models.size(), 4u);  // [Acme] itself does not exist
  EXPECT_EQ(driver.models[3].ids, (std::vector<std::string>{"PCI\\VEN_1234&DEV_0002&SUBSYS_00011234"}));
}

TEST(DriverInf, DriverVerWithAndWithoutVersion) {
  struct Case {
    const char* text;
    int date;
    const char* version;
  };
  // Single-digit month and day are accepted, and a version with fewer than four parts is padded
  // with zeros, so 1.2 becomes 1.2.0.0. A month of 13 makes the date 0 while the version is still
  // read. Text that parses as neither gives date 0 and no version.
  const Case cases[] = {
      {"06/21/2012,6.1.7600.1", 20120621, "6.1.7600.1"},
      {"1/5/2010", 20100105, ""},
      {"01/15/2010, 1.2", 20100115, "1.2.0.0"},
      {"13/01/2010,1.0.0.0", 0, "1.0.0.0"},
      {"garbage", 0, ""},
  };
  for (const auto& c : cases) {
    const DriverStamp s = parseDriverVer(c.text);
    EXPECT_EQ(s.date, c.date) << c.text;
    EXPECT_EQ(s.versionText(), c.version) << c.text;
  }
  const DriverInf noVersion = readDriverInf(InfFile::parse(fixture("generic-net.inf")));
  EXPECT_EQ(noVersion.stamp.date, 20100115);
  // hasVersion tells a missing version apart from one of all zeros.
  EXPECT_FALSE(noVersion.stamp.hasVersion);
}

TEST(OsDecoration, ChoosesTheMostSpecificFittingSection) {
  struct Case {
    std::vector<const char*> decorations;
    const char* os;
    int chosen;  // index into [undecorated] + decorations, -1 none
  };
  // W8x64 has no section of its own, so NTamd64.6.1, the highest version not above it, wins over
  // plain NTamd64.
  const Case cases[] = {
      {{"NTx86", "NTamd64", "NTamd64.6.1"}, "W7x64", 3},
      {{"NTx86", "NTamd64", "NTamd64.6.1"}, "Vista64", 2},
      {{"NTx86", "NTamd64", "NTamd64.6.1"}, "XP", 1},
      {{"NTx86", "NTamd64", "NTamd64.6.1"}, "W8x64", 3},
      {{}, "XP", 0},
      {{}, "W7x64", -1},                           // 64-bit Windows needs an amd64 decoration
      {{"NTamd64"}, "W7", 0},                      // 32-bit Windows falls back to the undecorated section
      {{"NT.6.0"}, "XP", 0},                       // too new a version does not fit
      {{"NTamd64.10.0"}, "Unknown", 1},            // what the agent sends for Windows 8.1 and later
      {{"NTamd64.6.1.3", "NTamd64"}, "W7x64", 2},  // server-only section on a workstation
      {{"NTamd64.6.1.3", "NTamd64"}, "W2k8R2x64", 1},
  };
  for (const auto& c : cases) {
    DriverInf inf;
    DriverManufacturer m;
    // Index 0 is always the undecorated section, so a chosen index is one more than the position
    // in c.decorations.
    m.decorations.push_back(OsDecoration{});
    // Every decoration in these cases parses, so the optional is dereferenced directly.
    for (const char* d : c.decorations) m.decorations.push_back(*parseOsDecoration(d));
    inf.manufacturers.push_back(m);
    EXPECT_EQ(inf.chosenDecoration(0, osTargetFromShortName(c.os)), c.chosen) << c.os;
  }
}

// The machines of the decoration tables, as their agents report them in "osInfo".
struct Machine {
  const char* name;
  OsTarget os;
};
// Fields are architecture, major and minor version, product type, build, suite mask and a final
// flag. In the mismatch texts below, product type 1 reads as a workstation and 3 as a server.
const Machine kWin7x64{"Windows 7 x64", {"amd64", 6, 1, 1, 7601, 0x0100, false}};
const Machine kWin81x64{"Windows 8.1 x64", {"amd64", 6, 3, 1, 9600, 0x0100, false}};
const Machine kWin10x64{"Windows 10 19045 x64", {"amd64", 10, 0, 1, 19045, 0x0100, false}};
const Machine kWin11x64{"Windows 11 22631 x64", {"amd64", 10, 0, 1, 22631, 0x0100, false}};
const Machine kWin11Arm64{"Windows 11 ARM64", {"arm64", 10, 0, 1, 22631, 0x0100, false}};
const Machine kServer2022{"Server 2022 Standard", {"amd64", 10, 0, 3, 20348, 0x0110, false}};
const Machine kWin10x86{"Windows 10 x86", {"x86", 10, 0, 1, 19045, 0x0100, false}};
// This order is the column order of the decoration table further down.
const Machine kMachines[] = {kWin7x64, kWin81x64, kWin10x64, kWin11x64, kWin11Arm64, kServer2022, kWin10x86};

TEST(OsDecoration, ParsesEveryFieldAndRefusesWhatWindowsWouldNotRead) {
  struct Case {
    const char* text;
    bool valid;
    const char* architecture;
    int major, minor, productType;
    long long suiteMask, build;
  };
  // After NT and the architecture come major, minor, product type, suite mask and build, each
  // optional, with -1 marking one not given; numbers may be written in hex. The architecture is
  // lower-cased ("ntARM64" gives arm64). A minor version or build without the major version is
  // refused, while a suite mask alone, as in "NTx86....0x80", is accepted. More than six fields,
  // words and negatives are refused.
  const Case cases[] = {
      {"NT", true, "", -1, -1, -1, -1, -1},
      {"ntARM64", true, "arm64", -1, -1, -1, -1, -1},
      {"NTamd64.10.0...22000", true, "amd64", 10, 0, -1, -1, 22000},
      {"NTx86....0x80", true, "x86", -1, -1, -1, 0x80, -1},
      {"NTamd64.10.0.0x3.0x110.20348", true, "amd64", 10, 0, 3, 0x110, 20348},
      {"NTamd64.6", true, "amd64", 6, -1, -1, -1, -1},
      {"NTamd64..1", false, "", 0, 0, 0, 0, 0},                // a minor version without its major one
      {"NTamd64.....22000", false, "", 0, 0, 0, 0, 0},         // a build without its version
      {"NTamd64.10.0.1.0.22000.1", false, "", 0, 0, 0, 0, 0},  // seven fields
      {"NTamd64.ten", false, "", 0, 0, 0, 0, 0},
      {"NTamd64.10.-1", false, "", 0, 0, 0, 0, 0},
      {"Win98", false, "", 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto d = parseOsDecoration(c.text);
    ASSERT_EQ(d.has_value(), c.valid) << c.text;
    if (!d) continue;
    // The decoration keeps its original text, which messages and section names use.
    EXPECT_EQ(d->text, c.text);
    EXPECT_EQ(d->architecture, c.architecture) << c.text;
    EXPECT_EQ(std::make_tuple(d->major, d->minor, d->productType, d->suiteMask, d->build),
              std::make_tuple(c.major, c.minor, c.productType, c.suiteMask, c.build))
        << c.text;
  }
}

TEST(OsDecoration, SaysWhyItDoesNotApply) {
  struct Case {
    const char* decoration;
    Machine machine;
    const char* why;  // empty: it applies
  };
  // The undecorated section and a bare NT serve x86 only. A build counts only when the machine's
  // version equals the decoration's: on Windows 10 a build given for 6.3 is ignored, and before
  // 10.0 build 14310 any build stops the section from applying. A suite mask of 0x110, and 0x10 in
  // the table below, fits a machine with 0x0110, while 0x80 does not.
  const Case cases[] = {
      {"", kWin10x64, "the undecorated section serves x86 only, this machine is amd64"},
      {"NT", kWin11Arm64, "names no architecture, which serves x86 only, this machine is arm64"},
      {"NTamd64", kWin11Arm64, "is for amd64, this machine is arm64"},
      {"NTamd64.10.0", kWin81x64, "needs Windows 10.0 or later, this is 6.3"},
      {"NTamd64.10.0...22000", kWin10x64, "needs build 22000 of Windows 10.0, this is build 19045"},
      {"NTamd64.10.0...22631", kWin11x64, ""},  // the build itself fits
      {"NTamd64.6.1...7601", kWin7x64, "carries a build number, which Windows before 10.0 build 14310 does not read"},
      {"NTamd64.6.3...9999", kWin10x64, ""},  // a build of an older version than the machine's does not count
      {"NTamd64.10.0.3", kWin11x64, "is for server, this machine is a workstation"},
      {"NTamd64.10.0.2", kServer2022, "is for domain controller, this machine is a server"},
      {"NTamd64.10.0..0x80", kServer2022, "needs suite mask 0x0080, this machine has 0x0110"},
      {"NTamd64.10.0..0x110", kServer2022, ""},
      {"NTx86", kWin10x86, ""},
  };
  for (const auto& c : cases) {
    const OsDecoration d = *parseOsDecoration(c.decoration);
    // decorationMismatch gives the reason or nullopt, and decorationFits must agree with an empty
    // reason.
    EXPECT_EQ(decorationMismatch(d, c.machine.os).value_or(""), c.why) << c.decoration << " on " << c.machine.name;
    EXPECT_EQ(decorationFits(d, c.machine.os), std::string(c.why).empty()) << c.decoration;
  }
}

TEST(OsDecoration, EachMachineReadsTheMostSpecificSectionThatFits) {
  const InfFile file = InfFile::parse(fixture("os-decorations.inf"));
  const DriverInf inf = readDriverInf(file);
  // The fixture has five manufacturers, one per table row, each listing the same device under
  // several decorated sections.
  ASSERT_EQ(inf.manufacturers.size(), 5u);
  // The section each machine reads, by its decoration; "-" when none applies.
  struct Row {
    const char* manufacturer;
    std::array<const char*, std::size(kMachines)> chosen;  // in the order of kMachines
  };
  const Row rows[] = {
      //          Win7 x64      8.1 x64        10 19045 x64   11 22631 x64   11 ARM64       Server 2022    10 x86
      {"Arch", {"NTamd64", "NTamd64", "NTamd64", "NTamd64", "NTarm64", "NTamd64", "NTx86"}},
      {"Version", {"NTamd64.6.1", "NTamd64.6.3", "NTamd64.10.0", "NTamd64.10.0", "-", "NTamd64.10.0", "NTx86.6.1"}},
      {"Build",
       {"NTamd64.6.1", "NTamd64.6.1", "NTamd64.10.0...19041", "NTamd64.10.0...22000", "NTarm64.10.0...22000",
        "NTamd64.10.0...19041", "-"}},
      {"Product", {"NTamd64", "NTamd64", "NTamd64.10.0.1", "NTamd64.10.0.1", "-", "NTamd64.10.0.0x3", "-"}},
      {"Suite", {"-", "-", "NTamd64.10.0", "NTamd64.10.0", "-", "NTamd64.10.0..0x10", "-"}},
  };
  for (std::size_t m = 0; m < inf.manufacturers.size(); ++m) {
    ASSERT_EQ(inf.manufacturers[m].modelsSection, rows[m].manufacturer);
    for (std::size_t i = 0; i < std::size(kMachines); ++i) {
      // chosenDecoration picks the decoration for this manufacturer and machine, -1 when none
      // applies.
      const int chosen = inf.chosenDecoration(m, kMachines[i].os);
      // Each section lists the device under its own decoration's name: the model line tells what was read.
      std::string read = "-";
      // A model counts when it belongs to this manufacturer and to the chosen decoration's index.
      // With -1, no model qualifies and "-" stays.
      for (const DriverModel& model : inf.models)
        if (model.manufacturer == m && static_cast<int>(model.decoration) == chosen) read = model.description;
      EXPECT_EQ(read, rows[m].chosen[i]) << rows[m].manufacturer << " on " << kMachines[i].name;
    }
  }
}

TEST(Matching, IdentifierScoreFollowsWindowsRanking) {
  // The arguments are whether the device id is a hardware id, the device id's position, and the
  // INF id's position (0 is the INF hardware id). Lower is better. Device hardware ids score their
  // position against the INF hardware id and 0x1000 plus it against any INF compatible id. Device
  // compatible ids start at 0x2000 against the INF hardware id, and at 0x3000 plus 0x100 for each
  // INF compatible id after the first. So (false, 2, 3) gives 0x3000 + 2×0x100 + 2 = 0x3202.
  EXPECT_EQ(identifierScore(true, 0, 0), 0x0000u);
  EXPECT_EQ(identifierScore(true, 2, 0), 0x0002u);
  EXPECT_EQ(identifierScore(true, 1, 3), 0x1001u);
  EXPECT_EQ(identifierScore(false, 2, 0), 0x2002u);
  EXPECT_EQ(identifierScore(false, 1, 1), 0x3001u);  // first INF compatible id: k = 0
  EXPECT_EQ(identifierScore(false, 2, 3), 0x3202u);
}

// A catalogue of INF texts, one package each.
class MatchingCatalogue : public ::testing::Test {
 protected:
  // A package's relative path is its name, so bestPackage returns that name; the INF is stored as
  // drv/<name>.inf, as the explanation lines show.
  void add(const std::string& package, const std::string& infText) {
    const auto p = catalogue.addPackage(CataloguePackage{package, package, 1000, {}, {}});
    catalogue.addInf(p, "drv/" + package + ".inf", infText);
  }

  // A one-manufacturer INF whose models section carries the given decoration, NTamd64 by default
  // so it fits W7x64. In the models text, "D=I,ids" gives description D, install section I, then
  // the hardware id followed by compatible ids.
  static std::string inf(const std::string& driverVer, const std::string& models,
                         const std::string& decoration = "NTamd64") {
    return "[Version]\nProvider=P\nDriverVer=" + driverVer + "\n[Manufacturer]\nM=Models," + decoration + "\n[Models." +
           decoration + "]\n" + models + "\n";
  }

  static ReportedDevice device(std::vector<std::string> hardwareIds, std::vector<std::string> compatibleIds = {}) {
    ReportedDevice d;
    d.description = "Device";
    d.hardwareIds = std::move(hardwareIds);
    d.compatibleIds = std::move(compatibleIds);
    return d;
  }

  std::string bestPackage(const ReportedDevice& d, const char* os = "W7x64") {
    const auto best = bestDriver(catalogue, d, osTargetFromShortName(os));
    // A missing best driver becomes "none", so tests compare plain strings.
    return best ? catalogue.packages()[best->inf->package].relativePath : "none";
  }

  Catalogue catalogue;
};

TEST_F(MatchingCatalogue, HardwareIdBeatsCompatibleIdEvenWhenOlder) {
  // old-exact scores 0x0000, device hardware id against INF hardware id; new-generic only reaches
  // 0x2000 through a compatible id. Rank wins over a newer date and a higher version.
  add("old-exact", inf("01/01/2005,1.0.0.0", "D=I,PCI\\VEN_1&DEV_2"));
  add("new-generic", inf("01/01/2020,9.0.0.0", "D=I,PCI\\CC_0200"));
  EXPECT_EQ(bestPackage(device({"PCI\\VEN_1&DEV_2"}, {"PCI\\CC_0200"})), "old-exact");
}

TEST_F(MatchingCatalogue, EarlierDeviceIdBeatsLaterOne) {
  // by-first matches device hardware id 0 (0x0000) and by-second id 1 (0x0001); the newer date
  // does not make up for the worse rank.
  add("by-second", inf("01/01/2020,1.0.0.0", "D=I,PCI\\VEN_1&DEV_2"));
  add("by-first", inf("01/01/2010,1.0.0.0", "D=I,PCI\\VEN_1&DEV_2&SUBSYS_3"));
  EXPECT_EQ(bestPackage(device({"PCI\\VEN_1&DEV_2&SUBSYS_3", "PCI\\VEN_1&DEV_2"})), "by-first");
}

TEST_F(MatchingCatalogue, InfCompatibleIdRanksBelowInfHardwareId) {
  // device hw id 1 -> INF hardware id (0x0001) beats device hw id 0 -> INF compatible id (0x1000)
  add("compat-of-inf", inf("01/01/2020,1.0.0.0", "D=I,PCI\\OTHER,PCI\\VEN_1&DEV_2&SUBSYS_3"));
  add("hardware-of-inf", inf("01/01/2010,1.0.0.0", "D=I,PCI\\VEN_1&DEV_2"));
  EXPECT_EQ(bestPackage(device({"PCI\\VEN_1&DEV_2&SUBSYS_3", "PCI\\VEN_1&DEV_2"})), "hardware-of-inf");
}

TEST_F(MatchingCatalogue, CompatibleMatchesRankByBothPositions) {
  // device compatible id 0 as the INF's second compatible id: 0x3000 + 0 + 0x100 = 0x3100
  // device compatible id 1 as the INF's first compatible id:  0x3000 + 1         = 0x3001
  add("second-compat", inf("01/01/2020,1.0.0.0", "D=I,X\\A,X\\B,PCI\\CC_0200"));
  add("first-compat", inf("01/01/2010,1.0.0.0", "D=I,X\\C,PCI\\CC_02"));
  const ReportedDevice d = device({"PCI\\VEN_9"}, {"PCI\\CC_0200", "PCI\\CC_02"});
  const auto best = bestDriver(catalogue, d, osTargetFromShortName("W7x64"));
  ASSERT_TRUE(best);
  // 0x3001 beats 0x3100, so the device's later compatible id wins because it is the INF's first
  // compatible id.
  EXPECT_EQ(best->score, 0x3001u);
  EXPECT_EQ(best->matchedDeviceId, "PCI\\CC_02");
}

TEST_F(MatchingCatalogue, EqualRankPrefersNewerDateThenHigherVersion) {
  // Both score 0x0000, so the date decides first: the newer date beats a higher version. At equal
  // dates, the higher version wins.
  add("older", inf("01/01/2010,9.0.0.0", "D=I,PCI\\VEN_1"));
  add("newer", inf("01/01/2011,1.0.0.0", "D=I,PCI\\VEN_1"));
  EXPECT_EQ(bestPackage(device({"PCI\\VEN_1"})), "newer");
  add("newer-higher", inf("01/01/2011,1.0.0.5", "D=I,PCI\\VEN_1"));
  EXPECT_EQ(bestPackage(device({"PCI\\VEN_1"})), "newer-higher");
}

TEST_F(MatchingCatalogue, OnlyTheDecorationThatFitsTheOsCounts) {
  add("acme", fixture("acme-net.inf"));
  const ReportedDevice d =
      device({"PCI\\VEN_1234&DEV_0001&SUBSYS_00011234", "PCI\\VEN_1234&DEV_0001"}, {"PCI\\VEN_1234&CC_0200"});
  struct Case {
    const char* os;
    const char* description;
  };
  // Each OS reads a different section of the same fixture and so gets a different model for the
  // same device, always at the same rank.
  for (const Case& c :
       {Case{"W7x64", "Acme Gigabit Adapter (Windows 7 x64)"}, Case{"Vista64", "Acme Gigabit Adapter (Vista x64)"},
        Case{"XP", "Acme Gigabit Adapter (32-bit; legacy)"}}) {
    const auto best = bestDriver(catalogue, d, osTargetFromShortName(c.os));
    ASSERT_TRUE(best) << c.os;
    EXPECT_EQ(best->model->description, c.description) << c.os;
    EXPECT_EQ(best->score, 0x0001u) << c.os;
  }
  // Vista64 reads no section that lists this SUBSYS id, so nothing matches.
  EXPECT_EQ(bestPackage(device({"PCI\\VEN_1234&DEV_0002&SUBSYS_00011234"}), "Vista64"), "none");
}

TEST_F(MatchingCatalogue, IdsMatchWithoutRegardToCase) {
  // The INF lists the id in lower case, the device in upper case.
  add("lower", inf("01/01/2010,1.0.0.0", "D=I,pci\\ven_1&dev_2"));
  EXPECT_EQ(bestPackage(device({"PCI\\VEN_1&DEV_2"})), "lower");
}

TEST_F(MatchingCatalogue, OffersOnlyDriversNewerThanTheInstalledOne) {
  add("v2", inf("06/01/2012,2.0.0.0", "D=I,PCI\\VEN_1"));
  struct Case {
    const char* date;
    const char* version;
    bool offered;
  };
  // The installed driver's date comes as YYYYMMDDThh:mm:ss and is compared date first, then
  // version. An offer is made only when the candidate is strictly newer.
  const Case cases[] = {
      {"20100101T00:00:00", "1.0.0.0", true},
      {"20120601T00:00:00", "1.9.0.0", true},   // same date, lower version
      {"20120601T00:00:00", "2.0.0.0", false},  // the same driver
      {"20130101T00:00:00", "1.0.0.0", false},  // installed one is newer
  };
  for (const auto& c : cases) {
    Inventory inventory;
    inventory.osVersion = "W7x64";
    ReportedDevice d = device({"PCI\\VEN_1"});
    // The installed driver gives a name, provider, date, version and the device id it matched.
    d.driver = InstalledDriver{"old", "P", c.date, c.version, "PCI\\VEN_1"};
    inventory.devices.push_back(d);
    EXPECT_EQ(matchInventory(catalogue, inventory).size(), c.offered ? 1u : 0u) << c.date << " " << c.version;
  }
}

TEST_F(MatchingCatalogue, RecommendsOffersThatMatchAtLeastAsWellAsTheInstalledDriver) {
  // generic matches both devices only through their compatible id, at score 0x2000.
  add("generic", inf("06/01/2012,2.0.0.0", "D=I,PCI\\CC_0200"));
  Inventory inventory;
  inventory.osVersion = "W7x64";
  ReportedDevice exactInstalled = device({"PCI\\VEN_1"}, {"PCI\\CC_0200"});
  exactInstalled.driver = InstalledDriver{"vendor", "V", "20100101T00:00:00", "1.0.0.0", "PCI\\VEN_1"};
  ReportedDevice nothingInstalled = device({"PCI\\VEN_2"}, {"PCI\\CC_0200"});
  inventory.devices = {exactInstalled, nothingInstalled};
  const auto offers = matchInventory(catalogue, inventory);
  ASSERT_EQ(offers.size(), 2u);
  // installedScore is the rank of the installed driver's matched id among the device's own ids;
  // the first hardware id gives 0x0000. An offer is recommended only when its score is no worse
  // than that.
  EXPECT_EQ(offers[0].candidate.score, 0x2000u);
  EXPECT_EQ(offers[0].installedScore, 0x0000u);
  EXPECT_FALSE(offers[0].recommended);  // a generic driver would replace the vendor's exact match
  EXPECT_FALSE(offers[1].recommended);  // only a compatible id matched
}

TEST_F(MatchingCatalogue, BuildDecorationsChooseBetweenTheModernAndTheOlderDriver) {
  add("contoso-modern", fixture("contoso-modern.inf"));
  add("contoso-legacy", fixture("contoso-legacy.inf"));
  const ReportedDevice nic = device({"PCI\\VEN_C0DE&DEV_0042&SUBSYS_00011234", "PCI\\VEN_C0DE&DEV_0042"});
  const auto bestFor = [&](const OsTarget& os) {
    const auto best = bestDriver(catalogue, nic, os);
    return best ? catalogue.packages()[best->inf->package].relativePath : "none";
  };
  // contoso-modern's section needs build 22000 of Windows 10.0, so only Windows 11 x64 reads it.
  // Windows 10 19045 and Server 2022 fall back to contoso-legacy, and neither package serves the
  // arm64 or x86 machine.
  EXPECT_EQ(bestFor(kWin11x64.os), "contoso-modern");
  EXPECT_EQ(bestFor(kWin10x64.os), "contoso-legacy");
  EXPECT_EQ(bestFor(kServer2022.os), "contoso-legacy");
  EXPECT_EQ(bestFor(kWin11Arm64.os), "none");
  EXPECT_EQ(bestFor(kWin10x86.os), "none");
  // Without "osInfo" the short name decides as it always did: "Unknown" is taken for x64 Windows 10, build unknown.
  EXPECT_EQ(bestFor(osTargetFromShortName("Unknown")), "contoso-modern");
  EXPECT_EQ(bestFor(osTargetFromShortName("W7x64")), "contoso-legacy");

  // Adding an arm64 package serves only the ARM machine; the x64 choice is unchanged.
  add("contoso-arm64", fixture("contoso-arm64.inf"));
  EXPECT_EQ(bestFor(kWin11Arm64.os), "contoso-arm64");
  EXPECT_EQ(bestFor(kWin11x64.os), "contoso-modern");
}

TEST_F(MatchingCatalogue, APausedPackageIsPassedOverForTheNextBestAndTheExplanationSaysWhy) {
  add("exact", inf("01/01/2020,2.0.0.0", "D=I,PCI\\VEN_1&DEV_2"));
  add("generic", inf("01/01/2010,1.0.0.0", "D=I,PCI\\CC_0200"));
  const OsTarget os = osTargetFromShortName("W7x64");
  const auto packageOf = [this](const std::optional<DriverCandidate>& best) {
    return best ? catalogue.packages()[best->inf->package].relativePath : "none";
  };
  // The pause reason is carried unchanged into the explanation.
  const std::string why = "7 of 12 installs failed or were rolled back";
  const ReportedDevice both = device({"PCI\\VEN_1&DEV_2"}, {"PCI\\CC_0200"});
  // Pauses map package name to reason. Pausing exact leaves generic, pausing both leaves nothing,
  // and pausing an unrelated package changes nothing.
  EXPECT_EQ(packageOf(bestDriver(catalogue, both, os, {{"exact", why}})), "generic");
  EXPECT_EQ(packageOf(bestDriver(catalogue, both, os, {{"exact", why}, {"generic", why}})), "none");
  EXPECT_EQ(packageOf(bestDriver(catalogue, both, os, {{"other", why}})), "exact");

  Inventory inventory;
  inventory.osVersion = "W7x64";
  inventory.devices = {device({"PCI\\VEN_1&DEV_2"})};
  // With only its hardware id, the device matches exact alone, so pausing exact leaves no offer;
  // the explanation gives the pause reason and the result.
  EXPECT_TRUE(matchInventory(catalogue, inventory, {{"exact", why}}).empty());
  const std::string explained = explainMatching(catalogue, inventory, {{"exact", why}});
  EXPECT_NE(explained.find("      passed over: paused: 7 of 12 installs failed or were rolled back\n"
                           "  result: not offered, the drivers that apply are in paused packages\n"),
            std::string::npos)
      << explained;
}

TEST_F(MatchingCatalogue, ExplainsEveryCandidateAndTheChoice) {
  add("contoso-modern", fixture("contoso-modern.inf"));
  add("contoso-legacy", fixture("contoso-legacy.inf"));
  add("acme", fixture("acme-net.inf"));
  Inventory inventory;
  inventory.hostName = "PC";
  inventory.systemId = "{0A1B}";
  // osVersion says W8x64, but osInfo is given and decides: the header reports amd64 10.0 build
  // 19045 from osInfo.
  inventory.osVersion = "W8x64";
  inventory.osInfo = kWin10x64.os;
  ReportedDevice nic = device({"PCI\\VEN_C0DE&DEV_0042&SUBSYS_00011234", "PCI\\VEN_C0DE&DEV_0042"});
  nic.description = "Wi-Fi";
  // The installed driver matched the device's second hardware id, giving it rank 0x0001. The
  // legacy candidate has the same rank and is newer, so it is offered and recommended.
  nic.driver = InstalledDriver{"Old Wi-Fi", "Contoso", "20180101T00:00:00", "18.0.0.0", "PCI\\VEN_C0DE&DEV_0042"};
  ReportedDevice gig = device({"PCI\\VEN_1234&DEV_0001"}, {"PCI\\VEN_1234&CC_0200"});
  gig.description = "Gigabit";
  // The installed driver has the same date and version as the best candidate, so nothing is
  // offered.
  gig.driver = InstalledDriver{"Acme", "Acme", "20120621T00:00:00", "6.1.7600.1", "PCI\\VEN_1234&DEV_0001"};
  // No INF lists this id, so the device gets the lines for no candidates.
  ReportedDevice mystery = device({"ACPI\\PNP0C0A"});
  mystery.description = "Battery";
  inventory.devices = {nic, gig, mystery};

  // Each candidate line gives its section, decoration, rank, matching id, date and version,
  // followed by "chosen" or "passed over" with the reason. A section passes over when its
  // decoration does not fit the machine, or when it fits but loses to a more specific section of
  // the same manufacturer.
  EXPECT_EQ(explainMatching(catalogue, inventory),
            "kelto.checkDrivers from PC, system id {0A1B}\n"
            "Windows: amd64 10.0 build 19045, workstation, suite mask 0x0100, from osInfo; osVersion \"W8x64\"\n"
            "\n"
            "Device 1 of 3: Wi-Fi\n"
            "  hardware ids: PCI\\VEN_C0DE&DEV_0042&SUBSYS_00011234, PCI\\VEN_C0DE&DEV_0042\n"
            "  compatible ids: none\n"
            "  installed: Old Wi-Fi, 2018-01-01, 18.0.0.0, for PCI\\VEN_C0DE&DEV_0042, rank 0x0001\n"
            "  - \"Contoso Wi-Fi 7 Adapter (Windows 7 and later)\" in contoso-legacy: drv/contoso-legacy.inf "
            "[Contoso.NTamd64.6.1]\n"
            "      decoration NTamd64.6.1, rank 0x0001 by PCI\\VEN_C0DE&DEV_0042, 2019-04-02, 19.5.0.1\n"
            "      chosen: it ranks first of the applicable candidates (rank, then date, then version)\n"
            "  - \"Contoso Wi-Fi 7 Adapter (Windows 11)\" in contoso-modern: drv/contoso-modern.inf "
            "[Contoso.NTamd64.10.0...22000]\n"
            "      decoration NTamd64.10.0...22000, rank 0x0001 by PCI\\VEN_C0DE&DEV_0042, 2023-09-12, 22.1.0.4\n"
            "      passed over: section [Contoso.NTamd64.10.0...22000] does not apply: decoration NTamd64.10.0...22000 "
            "needs build 22000 of Windows 10.0, this is build 19045\n"
            "  result: offered, recommended (it matches at least as well as the installed driver)\n"
            "\n"
            "Device 2 of 3: Gigabit\n"
            "  hardware ids: PCI\\VEN_1234&DEV_0001\n"
            "  compatible ids: PCI\\VEN_1234&CC_0200\n"
            "  installed: Acme, 2012-06-21, 6.1.7600.1, for PCI\\VEN_1234&DEV_0001, rank 0x0000\n"
            "  - \"Acme Gigabit Adapter (Windows 7 x64)\" in acme: drv/acme.inf [Acme.NTamd64.6.1]\n"
            "      decoration NTamd64.6.1, rank 0x0000 by PCI\\VEN_1234&DEV_0001, 2012-06-21, 6.1.7600.1\n"
            "      chosen: it ranks first of the applicable candidates (rank, then date, then version)\n"
            "  - \"Acme Gigabit Adapter (32-bit; legacy)\" in acme: drv/acme.inf [Acme.NTx86]\n"
            "      decoration NTx86, rank 0x0000 by PCI\\VEN_1234&DEV_0001, 2012-06-21, 6.1.7600.1\n"
            "      passed over: section [Acme.NTx86] does not apply: decoration NTx86 is for x86, this machine is "
            "amd64\n"
            "  - \"Acme Gigabit Adapter (Vista x64)\" in acme: drv/acme.inf [Acme.NTamd64]\n"
            "      decoration NTamd64, rank 0x0000 by PCI\\VEN_1234&DEV_0001, 2012-06-21, 6.1.7600.1\n"
            "      passed over: Windows reads the more specific section [Acme.NTamd64.6.1] of this manufacturer "
            "instead\n"
            "  result: not offered, the installed driver is as new or newer\n"
            "\n"
            "Device 3 of 3: Battery\n"
            "  hardware ids: ACPI\\PNP0C0A\n"
            "  compatible ids: none\n"
            "  installed: no driver\n"
            "  candidates: none in the catalogue\n"
            "  result: no driver applies to this device on this machine\n");
}

}  // namespace
