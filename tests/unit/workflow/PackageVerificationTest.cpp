// Packages checked against the service's signature before anything unpacks them, with real cryptography: a
// statement and a package signed by openssl at build time (TestSigning.h), the agent's verifier and file holder.
#include "workflow/PackageVerification.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSigning.h"
#include "TestVerifier.h"
#include "fakes/FakeWorkflowPorts.h"
#include "workflow/PackageDownload.h"
#include "workflow/PackageStatement.h"
#include "workflow/SelectionReply.h"
#include "workflow/UpdateSignature.h"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using namespace fakes;
using ::testing::ElementsAre;

const std::string kPackageBytes = *HexToBytes(kPackageHex);
const std::string kSignedStatement = *HexToBytes(kStatementHex);
const std::string kSignatureHex = kStatementSignatureHex;
const std::string kDigest = "4710af4fab1fcf73fff3b7cfbd5eba45254e3b911ea2b6364b57be6278d0bc0b";

// The package exactly as the service signed it.
TPackage SignedPackage() {
  TPackage package;
  package.Url = "http://files.test/drivers/acme%20driver.zip";
  package.Size = static_cast<std::int32_t>(kPackageBytes.size());
  package.MatchingDeviceId = "PCI\\VEN_1234&DEV_0001";
  package.InfFiles = {"x64\\acme.inf"};
  package.Sha256 = kDigest;
  package.Signature = kSignatureHex;
  return package;
}

TEST(PackageStatement, IsTheDocumentedTextAndRefusesFieldsThatCouldForgeALine) {
  const TPackageClaim claim{
      "acme driver.zip", kPackageBytes.size(), kDigest, "PCI\\VEN_1234&DEV_0001", {"x64\\acme.inf"}};
  EXPECT_EQ(PackageStatement(claim), kSignedStatement);

  const struct {
    const char* name;
    TPackageClaim claim;
  } refused[] = {
      {"line break in the hardware id", {"a.zip", 1, kDigest, "PCI\\VEN_1\nsha256: 00", {}}},
      {"carriage return in the file name", {"a\r.zip", 1, kDigest, "PCI", {}}},
      {"NUL in an INF path", {"a.zip", 1, kDigest, "PCI", {std::string("a\0b.inf", 7)}}},
      {"upper-case digest",
       {"a.zip", 1, "4710AF4FAB1FCF73FFF3B7CFBD5EBA45254E3B911EA2B6364B57BE6278D0BC0B", "PCI", {}}},
      {"short digest", {"a.zip", 1, kDigest.substr(2), "PCI", {}}},
  };
  for (const auto& c : refused) EXPECT_EQ(PackageStatement(c.claim), std::nullopt) << c.name;
}

TEST(PackageVerification, TheFileNameIsTheAddressLastSegmentDecoded) {
  EXPECT_EQ(PackageFileName("http://h/packages/acme%20driver.zip"), "acme driver.zip");
  EXPECT_EQ(PackageFileName("ftp://mirror:2121/pub/generic.cab"), "generic.cab");
  EXPECT_EQ(PackageFileName("http://h/dir/"), std::nullopt);
  EXPECT_EQ(PackageFileName("http://h/bad%zz"), std::nullopt);
  EXPECT_EQ(PackageFileName("not an address"), std::nullopt);
}

TEST(PackageVerification, ReadsTheDigestAndSignatureMembersOfTheReply) {
  XmlDocument reply = XmlDocument::Load(
      "<methodResponse><params><param><value><struct><member><name>files</name><value><array><data><value><struct>"
      "<member><name>url</name><value><string>http://f/p.zip</string></value></member>"
      "<member><name>sha256</name><value><string>ab12</string></value></member>"
      "<member><name>signature</name><value><string>3045</string></value></member>"
      "</struct></value></data></array></value></member></struct></value></param></params></methodResponse>");
  const TPackageList packages = ReadPackages(*FindSelection(reply));
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0].Sha256, "ab12");
  EXPECT_EQ(packages[0].Signature, "3045");
}

class PackageDownloadVerificationTest : public ::testing::Test {
 protected:
  PackageDownloadVerificationTest() {
    root = fs::temp_directory_path() /
           ("kelto-verify-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(root);
    folders.DownloadFolder = (root / "Download").string() + "/";
    folders.ToolsFolder = (root / "Tools").string() + "/";
  }
  ~PackageDownloadVerificationTest() override { fs::remove_all(root); }

  // Runs the download of the packages, serving each under its address; returns what the installation received.
  TPackageList Download(TPackageList packages, const std::vector<std::string>& bytes, ISignatureVerifier& key) {
    for (size_t i = 0; i < packages.size(); ++i) service.Files[packages[i].Url] = bytes[i];
    TPackageDownload download{state, folders, service, status, bars, tools, "DEVCON64", installation, key, files};
    download.DownloadPackages(packages);
    return installation.Received.empty() ? TPackageList() : installation.Received.back();
  }

  fs::path root;
  TAgentState state;
  TAgentFolders folders;
  FakeService service;
  FakeStatus status;
  FakeProgressView view;
  TProgressBars bars{view};
  FakeTools tools;
  FakeInstallation installation;
  TestFileHolder files;
  TestVerifier packageKey{*HexToBytes(kTestPublicKeyHex)};
};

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
    status.Messages.clear();
    const TPackageList received = Download({package}, {bytes}, packageKey);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Refused, !c.verified);
    EXPECT_EQ(fs::exists(folders.DownloadFolder + "0.zip"), c.verified) << "a refused package is deleted";
    const std::string refusal = PackageRefusedMessage(package.MatchingDeviceId) + "|5000|1";
    EXPECT_EQ(std::count(status.Messages.begin(), status.Messages.end(), refusal), c.verified ? 0 : 1);
  }
}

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
