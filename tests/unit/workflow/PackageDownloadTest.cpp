/*
 * Checks the download step: the extension chosen from a file's first bytes, the progress bar
 * arithmetic, and TPackageDownload working against fakes. A run empties the working folders,
 * writes the carried tools, fetches each package to "<index>.tmp" and renames it to
 * "<index><extension>". When a package key is built in, each package is checked against the signed
 * statement, and the whole list then goes to the installation while the bars are still shown.
 * Setting FTerminating stops fetching and skips the installation, and a thrown failure still
 * clears FDownloading and hides the bars.
 */
#include "workflow/PackageDownload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestSigning.h"
#include "TestVerifier.h"
#include "fakes/FakeWorkflowPorts.h"
#include "ports/KeltoException.h"
#include "workflow/FileSignature.h"
#include "workflow/PackageVerification.h"
#include "workflow/UpdateSignature.h"
#include "support/TestFolder.h"

namespace kelto {
namespace {

using namespace fakes;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// Only the first two bytes count and case matters: "Rar!" decides as "Ra" would, while "pk", "mz"
// and any text shorter than two bytes give ".unk".
TEST(FileSignature, FirstTwoBytesChooseTheExtension) {
  const struct {
    std::string Bytes;
    const char* Ext;
  } cases[] = {
      {"MZ\x90", ".exe"},     {"\xD0\xCF\x11\xE0", ".msi"},
      {"PK\x03\x04", ".zip"}, {"Rar!", ".rar"},
      {"MSCF", ".cab"},       {"Rb", ".unk"},
      {"pk", ".unk"},         {"mz", ".unk"},
      {"", ".unk"},           {"M", ".unk"},
      {"P", ".unk"},          {std::string("\0\0", 2), ".unk"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExtFromSignature(c.Bytes), c.Ext) << c.Bytes;
}

// SetPosition clamps into 0..Max, and Percent rounds halves to the even neighbour, so 1 of 8 gives
// 12 and 3 of 8 gives 38; with Max 0 both position and percentage stay 0.
TEST(ProgressBar, ClampsAndRoundsHalvesToEven) {
  TProgressBar bar;
  bar.SetMax(200);
  bar.SetPosition(250);
  EXPECT_EQ(bar.Position(), 200);
  EXPECT_EQ(bar.Percent(), 100);
  bar.SetPosition(-3);
  EXPECT_EQ(bar.Position(), 0);
  bar.SetMax(8);
  bar.SetPosition(1);  // 12.5
  EXPECT_EQ(bar.Percent(), 12);
  bar.SetPosition(3);  // 37.5
  EXPECT_EQ(bar.Percent(), 38);
  bar.SetMax(0);  // nothing to measure against
  bar.SetPosition(50);
  EXPECT_EQ(bar.Position(), 0);
  EXPECT_EQ(bar.Percent(), 0);
}

class PackageDownloadTest : public ::testing::Test {
 protected:
  PackageDownloadTest() {
    folders = WorkingFoldersUnder(root);
    // Routes each transfer's byte counts from the fake service into the download, which the
    // progress tests rely on.
    service.SetWorkHandler([this](TWorkMode mode, std::int64_t count) { download.IdHTTPWork(mode, count); });
  }

  static TPackage Package(std::string url, std::int32_t size) {
    TPackage package;
    package.Url = std::move(url);
    package.Size = size;
    return package;
  }
  // Sets FTotalSize to the sum of the stated sizes, which the total bar and the "all" percentage
  // are measured against.
  TPackageList Selection(std::initializer_list<TPackage> packages) {
    TPackageList list(packages);
    state.FTotalSize = 0;
    for (const TPackage& package : list) state.FTotalSize += package.Size;
    return list;
  }
  std::string FileAt(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  const test::TTestFolder testFolder{"kelto-download-"};  // first: removed after everything that works in it
  const fs::path root = testFolder.Path();
  TAgentState state;
  TAgentFolders folders;
  FakeService service;
  FakeStatus status;
  FakeProgressView view;
  TProgressBars bars{view};
  FakeTools tools;
  FakeInstallation installation;
  // An empty key means no package key is built in, so the fixture's download passes packages on
  // unverified.
  TestVerifier noPackageKey{std::string()};
  TestFileHolder files;
  FakeFolderSecurity security;
  TWorkingFolders working{security, folders};
  TCarriedTools carried{tools, files, "DEVCON64"};
  // Declared last because it holds references to the members above, which must be constructed
  // first.
  TPackageDownload download{state, working, service, status, bars, carried, installation, noPackageKey, files};
};

// The content under each final name must equal what was served, and no ".tmp" may remain. The
// installation is called from inside DownloadPackages with FDownloading already false but the bars
// still visible; the bars are hidden only after it returns, and FTotalSize is left as it was.
TEST_F(PackageDownloadTest, FetchesNamesAndHandsOnEveryPackage) {
  const std::string signatures[] = {"MZ", "\xD0\xCF", "PK", "Ra", "MS", "Rb", "pk", "", "M"};
  const char* expected[] = {".exe", ".msi", ".zip", ".rar", ".cab", ".unk", ".unk", ".unk", ".unk"};
  TPackageList list;
  for (size_t i = 0; i < std::size(signatures); ++i) {
    const std::string url = "http://files.test/" + std::to_string(i);
    // Two-byte signatures get a body so the file holds more than the signature; the empty and
    // one-byte ones are served as they are.
    service.Files[url] = signatures[i] + (signatures[i].size() == 2 ? std::string("-body") : std::string());
    list.push_back(Package(url, 10));
  }
  state.FTotalSize = 90;
  bool downloadingDuringInstall = true;
  installation.During = [&] {
    downloadingDuringInstall = state.FDownloading;
    EXPECT_TRUE(view.Visible);
  };
  download.DownloadPackages(list);

  ASSERT_EQ(installation.Received.size(), 1u);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].FileExt, expected[i]) << i;
    EXPECT_EQ(installation.Received[0][i].FileExt, expected[i]);
    const std::string final = folders.DownloadFolder + std::to_string(i) + expected[i];
    EXPECT_EQ(FileAt(final), service.Files[list[i].Url]);
    EXPECT_FALSE(fs::exists(folders.DownloadFolder + std::to_string(i) + ".tmp"));
  }
  EXPECT_FALSE(downloadingDuringInstall);
  EXPECT_FALSE(state.FDownloading);
  EXPECT_FALSE(view.Visible);
  EXPECT_EQ(state.FTotalSize, 90);
  EXPECT_EQ(status.Messages.front(), "Downloading files...|2000|2");
  EXPECT_EQ(FileAt(folders.ToolsFolder + "7z.exe"), "7z console");
  EXPECT_EQ(FileAt(folders.ToolsFolder + "7z.dll"), "7z library");
  EXPECT_EQ(FileAt(folders.ToolsFolder + "devcon.exe"), "devcon x64");
}

// The old devcon is longer than the carried one, so an exact match shows the file was replaced
// rather than written over in place, and the missing "7.exe" shows the download folder is emptied
// first.
TEST_F(PackageDownloadTest, EachRunStartsInEmptyFoldersWithFreshTools) {
  fs::create_directories(folders.ToolsFolder);
  fs::create_directories(folders.DownloadFolder);
  std::ofstream(folders.ToolsFolder + "devcon.exe") << "an old and much longer devcon";
  std::ofstream(folders.DownloadFolder + "0.zip") << "old";
  std::ofstream(folders.DownloadFolder + "7.exe") << "an earlier run's download";
  service.Files["u"] = "PK new";
  TPackageList list = Selection({Package("u", 6)});
  download.DownloadPackages(list);
  EXPECT_EQ(FileAt(folders.ToolsFolder + "devcon.exe"), "devcon x64");
  EXPECT_EQ(FileAt(folders.DownloadFolder + "0.zip"), "PK new");
  EXPECT_FALSE(fs::exists(folders.DownloadFolder + "7.exe"));
}

// "current" is this package's bytes over its stated size; "all" also adds the full sizes of
// packages already fetched: 40/200 gives 20% and 40/400 10%, then 100/200 gives 50% and
// (200+100)/400 75%.
TEST_F(PackageDownloadTest, HintShowsBothPercentages) {
  // Two 200-byte packages: 40 bytes of the first, then 100 bytes of the second.
  TPackageList list = Selection({Package("a", 200), Package("b", 200)});
  service.Files["a"] = "PK" + std::string(198, 'a');
  service.Files["b"] = "PK" + std::string(198, 'b');
  std::vector<std::string> hints;
  service.DuringTransfer = [&](const std::string& address) {
    download.IdHTTPWork(TWorkMode::Read, address == "a" ? 40 : 100);
    hints.push_back(view.Hints.back());
  };
  download.DownloadPackages(list);
  EXPECT_THAT(hints, ElementsAre("Downloading... current: 20% / all: 10%", "Downloading... current: 50% / all: 75%"));
  EXPECT_EQ(view.Hints.back(), "Downloading... current: 100% / all: 100%");
}

// 900 bytes against a stated size of 10 must clamp to 100%, and no bar may show a position above
// its maximum.
TEST_F(PackageDownloadTest, MoreBytesThanTheStatedSizeShowAtMostOneHundred) {
  TPackageList list = Selection({Package("a", 10), Package("b", 10)});
  service.Files["a"] = "PK" + std::string(998, 'x');
  service.Files["b"] = "PK";
  service.DuringTransfer = [&](const std::string& address) {
    if (address == "a") download.IdHTTPWork(TWorkMode::Read, 900);
  };
  download.DownloadPackages(list);
  EXPECT_EQ(view.Hints.front(), "Downloading... current: 100% / all: 100%");
  for (const auto& [bar, value] : view.Bars) EXPECT_LE(value.first, value.second);
}

// Progress reported while no download runs leaves both the hint and the view untouched.
TEST_F(PackageDownloadTest, ProgressOutsideTheDownloadLeavesTheHint) {
  download.IdHTTPWork(TWorkMode::Write, 500);
  EXPECT_TRUE(view.Hints.empty());
  EXPECT_FALSE(view.Visible);
}

// Termination set during the second fetch: the third is never fetched, the second stays as "1.tmp"
// without its rename, nothing goes to the installation, and the bars, shown once, are hidden
// again.
TEST_F(PackageDownloadTest, ExitDuringTheSecondOfThreeFetches) {
  TPackageList list = Selection({Package("a", 1), Package("b", 1), Package("c", 1)});
  service.Files = {{"a", "PK-a"}, {"b", "MZ-b"}, {"c", "MS-c"}};
  service.DuringTransfer = [&](const std::string& address) {
    if (address == "b") state.FTerminating = true;
  };
  download.DownloadPackages(list);
  EXPECT_THAT(service.Fetched, ElementsAre("a", "b"));
  EXPECT_TRUE(fs::exists(folders.DownloadFolder + "0.zip"));
  EXPECT_EQ(FileAt(folders.DownloadFolder + "1.tmp"), "MZ-b");
  EXPECT_FALSE(fs::exists(folders.DownloadFolder + "1.exe"));
  EXPECT_TRUE(installation.Received.empty());
  EXPECT_FALSE(state.FDownloading);
  EXPECT_FALSE(view.Visible);
  EXPECT_EQ(view.Shows, 1);
}

// A directory where "0.tmp" should be created makes the file creation fail; the exception reaches
// the caller only after FDownloading is cleared and the bars are hidden.
TEST_F(PackageDownloadTest, AFileThatCannotBeCreatedEndsTheDownloadCleanly) {
  security.AfterCreate = [&](const std::string& path) {
    if (path + "/" == folders.DownloadFolder) fs::create_directories(path + "/0.tmp");  // where the file should go
  };
  TPackageList list = Selection({Package("a", 1)});
  EXPECT_THROW(download.DownloadPackages(list), EKeltoException);
  EXPECT_FALSE(state.FDownloading);
  EXPECT_FALSE(view.Visible);
  EXPECT_TRUE(installation.Received.empty());
}

// A failing installation propagates its exception, yet the bars are still hidden.
TEST_F(PackageDownloadTest, BarsAreHiddenAlsoWhenTheInstallationFails) {
  TPackageList list = Selection({Package("a", 1)});
  installation.During = [] { throw EKeltoException("installation failed"); };
  EXPECT_THROW(download.DownloadPackages(list), EKeltoException);
  EXPECT_FALSE(view.Visible);
}

// The 64-bit devcon is chosen when either flag is set, the 32-bit one only when both are clear.
TEST(CarriedTools, DevconFollowsTheSystemNotTheAgent) {
  EXPECT_EQ(DevconResourceName(true, false), "DEVCON64");
  EXPECT_EQ(DevconResourceName(false, true), "DEVCON64");
  EXPECT_EQ(DevconResourceName(false, false), "DEVCON32");
}

// The package bytes and the digest that the signed test statement covers.
const std::string kPackageBytes = *HexToBytes(kPackageHex);
const std::string kDigest = "4710af4fab1fcf73fff3b7cfbd5eba45254e3b911ea2b6364b57be6278d0bc0b";

// The package exactly as the service signed it.
TPackage SignedPackage() {
  // URL, matching hardware id, INF list and digest are all covered by the signature: the
  // verification test changes each one and expects a refusal.
  TPackage package;
  package.Url = "http://files.test/drivers/acme%20driver.zip";
  package.Size = static_cast<std::int32_t>(kPackageBytes.size());
  package.MatchingDeviceId = "PCI\\VEN_1234&DEV_0001";
  package.InfFiles = {"x64\\acme.inf"};
  package.Sha256 = kDigest;
  package.Signature = kStatementSignatureHex;
  return package;
}

// The download with the package key built in: each package checked against the signed test statement.
class PackageDownloadVerificationTest : public PackageDownloadTest {
 protected:
  // Runs the download of the packages, serving each under its address; returns what the installation received.
  TPackageList Download(TPackageList packages, const std::vector<std::string>& bytes, ISignatureVerifier& key) {
    // bytes needs an entry for each package, served under that package's URL.
    for (size_t i = 0; i < packages.size(); ++i) service.Files[packages[i].Url] = bytes[i];
    // A download built with the given key in place of the fixture's keyless one.
    TPackageDownload checking{state, working, service, status, bars, carried, installation, key, files};
    checking.DownloadPackages(packages);
    // The list from the last installation call, or an empty list when none happened.
    return installation.Received.empty() ? TPackageList() : installation.Received.back();
  }

  TestVerifier packageKey{*HexToBytes(kTestPublicKeyHex)};
};

// Every change, to the bytes, the digest, a signed field or the signature itself, must get the
// package refused. A refused package still reaches the installation with Refused set, its
// downloaded file is deleted, and exactly one refusal message is shown; a verified one keeps its
// "0.zip" and shows none.
TEST_F(PackageDownloadVerificationTest, OnlyThePackageTheServiceSignedForThisDeviceIsTakenAsItIs) {
  const struct {
    const char* name;
    void (*change)(TPackage&, std::string& bytes);
    bool verified;
  } cases[] = {
      {"as signed", [](TPackage&, std::string&) {}, true},
      {"bytes changed after signing", [](TPackage&, std::string& b) { b.back() ^= 1; }, false},
      {"bytes and digest changed",
       [](TPackage& p, std::string& b) {
         b += "x";
         p.Sha256 = "0000000000000000000000000000000000000000000000000000000000000000";
       },
       false},
      {"signed for another hardware id",
       [](TPackage& p, std::string&) { p.MatchingDeviceId = "PCI\\VEN_1234&DEV_0002"; }, false},
      {"signed for another INF", [](TPackage& p, std::string&) { p.InfFiles = {"x64\\other.inf"}; }, false},
      {"served under another name", [](TPackage& p, std::string&) { p.Url = "http://files.test/acme.zip"; }, false},
      {"no signature", [](TPackage& p, std::string&) { p.Signature.clear(); }, false},
      {"signature not hex", [](TPackage& p, std::string&) { p.Signature = "zz" + p.Signature.substr(2); }, false},
      {"signature of another statement", [](TPackage& p, std::string&) { p.Signature = kPayloadSignatureHex; }, false},
      {"no digest", [](TPackage& p, std::string&) { p.Sha256.clear(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPackage package = SignedPackage();
    std::string bytes = kPackageBytes;
    c.change(package, bytes);
    // Cleared per case so the refusal count belongs to this case alone.
    status.Messages.clear();
    const TPackageList received = Download({package}, {bytes}, packageKey);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Refused, !c.verified);
    EXPECT_EQ(fs::exists(folders.DownloadFolder + "0.zip"), c.verified) << "a refused package is deleted";
    // The fake status records the text joined with its two other arguments.
    const std::string refusal = PackageRefusedMessage(package.MatchingDeviceId) + "|5000|1";
    EXPECT_EQ(std::count(status.Messages.begin(), status.Messages.end(), refusal), c.verified ? 0 : 1);
  }
}

// Refusing the first package does not stop the second: both reach the installation, only the first
// file is deleted, and the refusal message follows the download message.
TEST_F(PackageDownloadVerificationTest, ARefusedPackageLeavesTheOthersToTheInstallation) {
  TPackage tampered = SignedPackage();
  tampered.MatchingDeviceId = "USB\\VID_0BAD";
  const TPackageList received = Download({tampered, SignedPackage()}, {kPackageBytes, kPackageBytes}, packageKey);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(received[0].Refused);
  EXPECT_FALSE(received[1].Refused);
  EXPECT_THAT(status.Messages,
              ElementsAre("Downloading files...|2000|2",
                          "The driver package for USB\\VID_0BAD failed its authenticity check and was not "
                          "installed.|5000|1"));
  EXPECT_FALSE(fs::exists(folders.DownloadFolder + "0.zip"));
  EXPECT_TRUE(fs::exists(folders.DownloadFolder + "1.zip"));
}

// With no key neither signature nor digest is checked, so changed bytes pass without a refusal
// message.
TEST_F(PackageDownloadVerificationTest, WithoutAKeyBuiltInPackagesGoOnUnverified) {
  TestVerifier noKey{std::string()};
  TPackage unsigned_ = SignedPackage();
  unsigned_.Signature.clear();
  unsigned_.Sha256.clear();
  const TPackageList received = Download({unsigned_}, {kPackageBytes + "changed"}, noKey);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].Refused);
  EXPECT_THAT(status.Messages, ElementsAre("Downloading files...|2000|2"));
}

}  // namespace
}  // namespace kelto
