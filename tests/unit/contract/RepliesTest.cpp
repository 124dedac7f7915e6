// The service's replies as the agent reads them: what each decoder takes out, and the exact error of each element
// a reply lacks.
#include "contract/Replies.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "text/ConvertError.h"

namespace kelto::contract {
namespace {

XmlDocument Reply(const std::string& members) {
  return XmlDocument::Load("<methodResponse><params><param><value><struct>" + members +
                           "</struct></value></param></params></methodResponse>");
}

std::string Member(const std::string& name, const std::string& typed) {
  return "<member><name>" + name + "</name><value>" + typed + "</value></member>";
}

std::string I4(const std::string& name, const std::string& number) {
  return Member(name, "<i4>" + number + "</i4>");
}

std::string String(const std::string& name, const std::string& text) {
  return Member(name, "<string>" + text + "</string>");
}

std::string Package(const std::string& members) {
  return "<value><struct>" + members + "</struct></value>";
}

std::string Selection(const std::string& packages) {
  return Member("files", "<array><data>" + packages + "</data></array>");
}

TEST(ContractReplies, VersionNumbers) {
  struct TCase {
    const char* Name;
    std::string Members;
    TCompatibilityReply Expected;
  };
  const TCase cases[] = {
      {"all three",
       I4("minProtocolVersion", "65549") + I4("minSoftwareVersion", "65536") + I4("softwareVersion", "65537"),
       {65549, 65536, 65537}},
      {"none", "", {0, 0, 0}},
      {"negative counts unsigned", I4("minProtocolVersion", "-1"), {0xFFFFFFFF, 0, 0}},
      {"later one wins, others ignored",
       I4("softwareVersion", "1") + String("note", "x") + I4("softwareVersion", "+2"),
       {0, 0, 2}},
  };
  for (const TCase& c : cases) {
    const TCompatibilityReply reply = DecodeCheckCompatibilityReply(Reply(c.Members));
    EXPECT_EQ(reply.MinProtocolVersion, c.Expected.MinProtocolVersion) << c.Name;
    EXPECT_EQ(reply.MinSoftwareVersion, c.Expected.MinSoftwareVersion) << c.Name;
    EXPECT_EQ(reply.SoftwareVersion, c.Expected.SoftwareVersion) << c.Name;
  }
}

TEST(ContractReplies, SelfUpdateFilesInOrderWithTheSignedManifest) {
  const TUpdateSoftwareReply update = DecodeUpdateSoftwareReply(
      Reply(Member("files", "<struct>" + String("Keltoagent.exe", "http://f/a") + String("helper.dll", "ftp://f/b") +
                                "</struct>") +
            String("manifest", "kelto-update-manifest 1\n") + String("manifestSignature", "3045") +
            Member("files", "<struct>" + String("later.dll", "http://f/c") + "</struct>")));
  ASSERT_EQ(update.Files.size(), 2u);
  EXPECT_EQ(update.Files[0].Name, "Keltoagent.exe");
  EXPECT_EQ(update.Files[0].Url, "http://f/a");
  EXPECT_EQ(update.Files[1].Name, "helper.dll");
  EXPECT_EQ(update.Files[1].Url, "ftp://f/b");
  EXPECT_EQ(update.Manifest, "kelto-update-manifest 1\n");
  EXPECT_EQ(update.ManifestSignatureHex, "3045");

  const TUpdateSoftwareReply bare = DecodeUpdateSoftwareReply(Reply(""));
  EXPECT_TRUE(bare.Files.empty());
  EXPECT_EQ(bare.Manifest, "");
  EXPECT_FALSE(bare.ManifestSignatureHex);
}

TEST(ContractReplies, SessionIdIsTheFirstOfItsName) {
  EXPECT_EQ(
      DecodeCheckDriversReply(Reply(String("other", "x") + String("sessionId", "S1") + String("sessionId", "S2"))),
      "S1");
  EXPECT_EQ(DecodeCheckDriversReply(Reply(String("other", "x"))), "");
}

TEST(ContractReplies, SelectedPackages) {
  EXPECT_FALSE(DecodeUpdateDriversReply(Reply(String("note", "no files member"))));
  EXPECT_TRUE(DecodeUpdateDriversReply(Reply(Selection("")))->empty());

  const auto packages = DecodeUpdateDriversReply(Reply(Selection(
      Package(I4("size", "300") + String("skipped", "x") + String("url", "http://f/0.zip") +
              String("matchingDeviceId", "PCI\\VEN_8086&amp;DEV_1234") + String("sha256", "ab") +
              String("signature", "30") +
              Member("inf",
                     "<array><data><value><string>a.inf</string></value><value><string>x/b.inf</string></value>"
                     "</data></array>") +
              String("url", "http://f/again.zip")) +
      Package(String("url", "ftp://f/1.cab")))));
  ASSERT_EQ(packages->size(), 2u);
  const TSelectedPackage& first = (*packages)[0];
  EXPECT_EQ(first.Url, "http://f/again.zip");
  EXPECT_EQ(first.Size, 300);
  EXPECT_EQ(first.MatchingDeviceId, "PCI\\VEN_8086&DEV_1234");
  EXPECT_EQ(first.InfFiles, (std::vector<std::string>{"a.inf", "x/b.inf"}));
  EXPECT_EQ(first.Sha256, "ab");
  EXPECT_EQ(first.Signature, "30");
  const TSelectedPackage& second = (*packages)[1];
  EXPECT_EQ(second.Url, "ftp://f/1.cab");
  EXPECT_EQ(second.Size, 0);
  EXPECT_TRUE(second.InfFiles.empty());
  EXPECT_EQ(second.MatchingDeviceId, "");
}

TEST(ContractReplies, FaultByPosition) {
  const auto ordered =
      DecodeFault(XmlDocument::Load("<methodResponse><fault><value><struct>" + Member("faultCode", "<int>4</int>") +
                                    String("faultString", "a &lt; b") + "</struct></value></fault></methodResponse>"));
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->Code, "4");
  EXPECT_EQ(ordered->Text, "a < b");

  EXPECT_FALSE(
      DecodeFault(XmlDocument::Load("<methodResponse><fault><value><struct>" + Member("faultCode", "<int>4</int>") +
                                    "</struct></value></fault></methodResponse>")));
  EXPECT_FALSE(DecodeFault(XmlDocument::Load("")));
  EXPECT_FALSE(DecodeFault(Reply(String("sessionId", "S"))));
}

TEST(ContractReplies, EachMissingElementIsNamed) {
  struct TCase {
    const char* Name;
    std::function<void()> Decode;
    std::string Error;
  };
  const auto noParams = XmlDocument::Load("<methodResponse><fault/></methodResponse>");
  const TCase cases[] = {
      {"no params", [&] { DecodeCheckDriversReply(noParams); }, "Element \"params\" not found"},
      {"empty reply", [] { DecodeUpdateDriversReply(XmlDocument::Load("")); }, "Element \"params\" not found"},
      {"session id as i4", [] { DecodeCheckDriversReply(Reply(I4("sessionId", "1"))); },
       "Element \"string\" not found"},
      {"member without name", [] { DecodeCheckDriversReply(Reply("<member><value/></member>")); },
       "Element \"name\" not found"},
      {"size as int", [] { DecodeUpdateDriversReply(Reply(Selection(Package(Member("size", "<int>1</int>"))))); },
       "Element \"i4\" not found"},
      {"package without struct", [] { DecodeUpdateDriversReply(Reply(Selection("<value><string/></value>"))); },
       "Element \"struct\" not found"},
      {"files without array", [] { DecodeUpdateDriversReply(Reply(Member("files", "<struct/>"))); },
       "Element \"array\" not found"},
      {"inf without data", [] { DecodeUpdateDriversReply(Reply(Selection(Package(Member("inf", "<array/>"))))); },
       "Element \"data\" not found"},
      {"update files as array", [] { DecodeUpdateSoftwareReply(Reply(Selection(""))); },
       "Element \"struct\" not found"},
      {"update file address as i4",
       [] { DecodeUpdateSoftwareReply(Reply(Member("files", "<struct>" + I4("a.dll", "1") + "</struct>"))); },
       "Element \"string\" not found"},
      {"version as string", [] { DecodeCheckCompatibilityReply(Reply(String("softwareVersion", "1"))); },
       "Element \"i4\" not found"},
      {"fault members the other way round",
       [] {
         DecodeFault(XmlDocument::Load("<r><fault><value><struct>" + String("faultString", "t") +
                                       Member("faultCode", "<int>4</int>") + "</struct></value></fault></r>"));
       },
       "Element \"int\" not found"},
      {"fault code as i4",
       [] {
         DecodeFault(XmlDocument::Load("<r><fault><value><struct>" + I4("faultCode", "4") + String("faultString", "t") +
                                       "</struct></value></fault></r>"));
       },
       "Element \"int\" not found"},
  };
  for (const TCase& c : cases) {
    try {
      c.Decode();
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const EXmlError& e) {
      EXPECT_EQ(std::string(e.what()), c.Error) << c.Name;
    }
  }
}

TEST(ContractReplies, NumbersThatAreNone) {
  for (const char* number : {"", "12x", "2147483648", "+-1", " 1"}) {
    try {
      DecodeUpdateDriversReply(Reply(Selection(Package(I4("size", number)))));
      ADD_FAILURE() << number;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(number) + "' is not a valid integer value");
    }
  }
}

}  // namespace
}  // namespace kelto::contract
