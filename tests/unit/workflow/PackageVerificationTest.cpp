// The package statement the service signs and the agent rebuilds, checked against the one signed by openssl at
// build time (TestSigning.h); the downloads that check packages are tested in PackageDownloadTest.
#include "workflow/PackageVerification.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSigning.h"
#include "contract/PackageStatement.h"
#include "workflow/SelectionReply.h"
#include "workflow/UpdateSignature.h"

namespace kelto {
namespace {

const std::string kPackageBytes = *HexToBytes(kPackageHex);
const std::string kSignedStatement = *HexToBytes(kStatementHex);
const std::string kDigest = "4710af4fab1fcf73fff3b7cfbd5eba45254e3b911ea2b6364b57be6278d0bc0b";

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
  const TPackageList packages = ReadSelection(reply).value();
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0].Sha256, "ab12");
  EXPECT_EQ(packages[0].Signature, "3045");
}

}  // namespace
}  // namespace kelto
