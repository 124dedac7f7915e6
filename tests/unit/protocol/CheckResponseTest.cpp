#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ports/KeltoException.h"
#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

using testing::HasSubstr;

std::string Fault(const std::string& members, const std::string& root = "methodResponse") {
  return "<?xml version=\"1.0\"?><" + root + "><fault><value><struct>" + members + "</struct></value></fault></" +
         root + ">";
}

std::string Member(const std::string& name, const std::string& type, const std::string& text) {
  return "<member><name>" + name + "</name><value><" + type + ">" + text + "</" + type + "></value></member>";
}

TEST(CheckResponse, EmptyReplyIsAnErrorUnlessAllowed) {
  for (const char* empty : {"", "<?xml version=\"1.0\"?>\r\n", "<!-- nothing -->"}) {
    const XmlDocument document = XmlDocument::Load(empty);
    EXPECT_NO_THROW(CheckResponse(document, true)) << empty;
    try {
      CheckResponse(document, false);
      ADD_FAILURE() << "no error for " << empty;
    } catch (const EKeltoException& e) {
      EXPECT_STREQ(e.what(), "Error parsing response from server");
    }
  }
}

struct FaultCase {
  const char* what;
  std::string reply;
  std::string message;
};

class CheckResponseFault : public testing::TestWithParam<FaultCase> {};

TEST_P(CheckResponseFault, RaisesTheServicesFault) {
  const XmlDocument document = XmlDocument::Load(GetParam().reply);
  for (bool allowEmpty : {false, true}) {
    try {
      CheckResponse(document, allowEmpty);
      ADD_FAILURE() << GetParam().what << ": no error";
    } catch (const EKeltoException& e) {
      EXPECT_EQ(e.what(), GetParam().message) << GetParam().what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CheckResponseFault,
    testing::Values(
        FaultCase{"standard fault",
                  Fault(Member("faultCode", "int", "4") + Member("faultString", "string", "Too many parameters")),
                  "Error 4 - Too many parameters"},
        FaultCase{"member names are not looked at, only their order",
                  Fault(Member("x", "int", "7") + Member("y", "string", "boom")), "Error 7 - boom"},
        FaultCase{"a third member is ignored",
                  Fault(Member("faultCode", "int", "1") + Member("faultString", "string", "a") +
                        Member("extra", "string", "b")),
                  "Error 1 - a"},
        FaultCase{"texts as they stand, references resolved",
                  Fault(Member("faultCode", "int", "-32700") + Member("faultString", "string", " a &lt;b&gt;\r\nc ")),
                  "Error -32700 -  a <b>\r\nc "},
        FaultCase{"root other than methodResponse",
                  Fault(Member("faultCode", "int", "4") + Member("faultString", "string", "x"), "reply"),
                  "Error 4 - x"}));

TEST(CheckResponse, FaultWithOneMemberReturnsAndTheCallerFailsOnParams) {
  const XmlDocument document = XmlDocument::Load(Fault(Member("faultCode", "int", "4")));
  EXPECT_NO_THROW(CheckResponse(document, false));
  EXPECT_THROW(document.DocumentElement()->RequiredChild("params"), EXmlError);
}

struct MissingCase {
  const char* what;
  std::string reply;
  std::string element;
};

class CheckResponseMissing : public testing::TestWithParam<MissingCase> {};

TEST_P(CheckResponseMissing, RaisesTheReadersMissingElementError) {
  try {
    CheckResponse(XmlDocument::Load(GetParam().reply), false);
    ADD_FAILURE() << GetParam().what << ": no error";
  } catch (const EXmlError& e) {
    EXPECT_THAT(e.what(), HasSubstr("\"" + GetParam().element + "\"")) << GetParam().what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CheckResponseMissing,
    testing::Values(MissingCase{"fault code as i4",
                                Fault(Member("faultCode", "i4", "4") + Member("faultString", "string", "x")), "int"},
                    MissingCase{"fault text as a plain value",
                                Fault(Member("faultCode", "int", "4") +
                                      "<member><name>faultString</name><value>x</value></member>"),
                                "string"},
                    MissingCase{"fault without value", "<methodResponse><fault/></methodResponse>", "value"},
                    MissingCase{"fault value without struct",
                                "<methodResponse><fault><value><string>x</string></value></fault></methodResponse>",
                                "struct"}));

TEST(CheckResponse, RepliesWithoutFaultPass) {
  for (const char* reply :
       {"<methodResponse><params><param><value><struct/></value></param></params></methodResponse>",
        "<anything><params/></anything>", "<html><body>Not found</body></html>", "<methodResponse/>"}) {
    EXPECT_NO_THROW(CheckResponse(XmlDocument::Load(reply), false)) << reply;
  }
}

}  // namespace
}  // namespace kelto
