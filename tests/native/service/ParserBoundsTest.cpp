// Inputs whose cost once grew far faster than their size, each small here, and the fault or note that bounds it.
#include "catalogue/Catalogue.h"
#include "catalogue/DriverInf.h"
#include "formats/Inflate.h"
#include "rpc/CallReader.h"
#include "rpc/InventoryReader.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelto::service;

namespace {

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Wraps the given members as the one device struct inside a single hardware entry, so each case
// varies only that struct.
std::string checkDriversCall(const std::string& deviceMembers) {
  return "<methodCall><methodName>kelto.checkDrivers</methodName><params><param><value><struct>"
         "<member><name>hardware</name><value><array><data><value><struct><member><name>device</name><value>"
         "<struct>" +
         deviceMembers + "</struct></value></member></struct></value></data></array></value></member>" +
         "</struct></value></param></params></methodCall>";
}

// The ids travel as one comma-separated string, which the reader splits and counts.
std::string idsMember(const std::string& ids) {
  return "<member><name>hardwareIds</name><value><string>" + ids + "</string></value></member>";
}

// Reads a call as the endpoint does, deflated, and its inventory; the fault text, or "" when it is accepted.
std::string faultOf(const std::string& document) {
  bool large = false;
  try {
    // The document is deflated first so it takes the same inflate path as a compressed request to
    // the endpoint.
    const XmlRpcCall call = readXmlRpcCall(deflateZlib(document), "deflate", 4096, large);
    readInventory(call.params.at(0));
    return "";
  } catch (const XmlRpcError& e) {
    // Each refusal in these cases is expected to carry the same fault code.
    EXPECT_EQ(e.code, 6) << e.message;
    return e.message;
  }
}

// "a" followed by 255 ",a" gives exactly 256 ids, which is accepted, while one more is refused.
// 100000 commas count as 100001 ids even though every piece is empty, so empty entries cannot slip
// past the cap. A struct of 1024 members passes and 1025 is refused. The fault names the struct as
// "device" when it has a name, or says "A struct" at the top level.
TEST(CallBounds, IdListsAndStructsAreRefusedPastTheirCapBeforeTheyAreRead) {
  const std::string ids256 = "a" + repeated(",a", 255);
  const struct {
    std::string document;
    std::string fault;
  } cases[] = {
      {checkDriversCall(idsMember(ids256)), ""},
      {checkDriversCall(idsMember(ids256 + ",a")), "A device lists 257 hardware ids; at most 256 are accepted"},
      {checkDriversCall(idsMember(repeated(",", 100000))),
       "A device lists 100001 hardware ids; at most 256 are accepted"},
      {checkDriversCall(repeated("<member><value/></member>", 1024)), ""},
      {checkDriversCall(repeated("<member><value/></member>", 1025)),
       "\"device\" has 1025 members; at most 1024 are accepted in one struct"},
      {"<methodCall><methodName>m</methodName><params><param><value><struct>" +
           repeated("<member><value/></member>", 5000) + "</struct></value></param></params></methodCall>",
       "A struct has 5000 members; at most 1024 are accepted in one struct"},
  };
  for (const auto& c : cases) EXPECT_EQ(faultOf(c.document), c.fault) << c.document.substr(0, 300);
}

TEST(CallBounds, ABodyInflatingPastItsCapIsRefusedAndMarkedLarge) {
  bool large = false;
  try {
    // One byte past kMaxInflatedBody of spaces deflates to very little, so the refusal rests on
    // the inflated size, not the size on the wire. The large flag is read after the throw, which
    // shows it is set before the exception leaves.
    readXmlRpcCall(deflateZlib(std::string(kMaxInflatedBody + 1, ' ')), "deflate", 4096, large);
    FAIL() << "accepted";
  } catch (const XmlRpcError& e) {
    EXPECT_EQ(e.message, "The request inflates to more than 16 MiB");
  }
  EXPECT_TRUE(large);
}

// Each of the 600 manufacturer lines names Models three times: Models, then Models.NTamd64 twice.
// That makes 1800 references to only 2 distinct sections, so 1798 are repeats. The models are 600
// from [Models] plus 1 from [Models.NTamd64], giving 601.
TEST(InfBounds, AModelsSectionNamedManyTimesIsReadOnce) {
  const std::string inf = "[Manufacturer]\n" + repeated("%M%=Models,NTamd64,NTamd64\n", 600) + "[Models]\n" +
                          repeated("Device=Install,PCI\\VEN_1\n", 600) + "[Models.NTamd64]\nD=I,PCI\\VEN_2\n" +
                          "[Strings]\nM=Maker\n";
  const DriverInf driver = readDriverInf(InfFile::parse(inf));
  EXPECT_EQ(driver.manufacturers.size(), 600u);
  EXPECT_EQ(driver.models.size(), 601u);
  ASSERT_EQ(driver.notes.size(), 1u);
  EXPECT_EQ(driver.notes[0],
            "[Manufacturer] names a models section again 1798 times; each section's models are read once");

  // A single reference produces no note, so the note appears only when something is skipped.
  const DriverInf plain = readDriverInf(InfFile::parse("[Manufacturer]\nA=Models\n[Models]\nD=I,PCI\\VEN_1\n"));
  EXPECT_EQ(plain.models.size(), 1u);
  EXPECT_TRUE(plain.notes.empty());
}

// Eight copies of the 200 KiB string stay within eight times the file's length and are substituted
// in full. Twenty copies exceed that bound.
TEST(InfBounds, StringsThatMultiplyTheFileAreRefused) {
  const std::string big = std::string(200 * 1024, 'x');
  const std::string fits = "[Strings]\nS=\"" + big + "\"\n[Version]\nProvider=" + repeated("%S%", 8) + "\n";
  EXPECT_EQ(InfFile::parse(fits).value("Version", "Provider").size(), 8 * big.size());

  const std::string explodes = "[Strings]\nS=\"" + big + "\"\n[Version]\nProvider=" + repeated("%S%", 20) + "\n";
  Catalogue catalogue;
  const std::size_t package = catalogue.addPackage(CataloguePackage{"p.zip", "p.zip", 1, {}, {}});
  try {
    catalogue.addInf(package, "x.inf", explodes);
    FAIL() << "accepted";
  } catch (const InfError& e) {
    EXPECT_STREQ(e.what(), "its [Strings] substitutions make it more than 8 times as long as the file");
  }
  // The refused file leaves no entry behind in the catalogue.
  EXPECT_TRUE(catalogue.infs().empty());
}

}  // namespace
