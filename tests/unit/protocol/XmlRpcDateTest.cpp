#include <gtest/gtest.h>

#include "ports/KeltoException.h"
#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

struct DateCase {
  const char* text;
  const char* expected;  // null: not a date
};

class FormatXMLRPCDateTest : public testing::TestWithParam<DateCase> {};

// The current year is fixed so that the two-digit-year window gives the same answer every year.
TEST_P(FormatXMLRPCDateTest, ConvertsOrRaises) {
  const DateCase& c = GetParam();
  if (c.expected) {
    EXPECT_EQ(FormatXMLRPCDate(c.text, 2026), c.expected) << c.text;
    return;
  }
  try {
    FormatXMLRPCDate(c.text, 2026);
    ADD_FAILURE() << "'" << c.text << "' accepted";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.what(), "'" + std::string(c.text) + "' is not a valid date");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dates, FormatXMLRPCDateTest,
    testing::Values(DateCase{"12-1-2005", "20051201T00:00:00"}, DateCase{"6-21-2006", "20060621T00:00:00"},
                    DateCase{"06-21-2006", "20060621T00:00:00"}, DateCase{"0006-021-02006", "20060621T00:00:00"},
                    DateCase{" 6 - 21 - 2006 ", "20060621T00:00:00"}, DateCase{"2-29-2004", "20040229T00:00:00"},
                    DateCase{"2-29-2000", "20000229T00:00:00"}, DateCase{"12-31-9999", "99991231T00:00:00"},
                    DateCase{"1-1-205", "02050101T00:00:00"},
                    // Two-digit years fall in 1976..2075 when the current year is 2026.
                    DateCase{"1-1-05", "20050101T00:00:00"}, DateCase{"1-1-5", "20050101T00:00:00"},
                    DateCase{"1-1-00", "20000101T00:00:00"}, DateCase{"1-1-75", "20750101T00:00:00"},
                    DateCase{"1-1-76", "19760101T00:00:00"}, DateCase{"1-1-99", "19990101T00:00:00"},
                    DateCase{"2005-12-01", nullptr}, DateCase{"2-30-2005", nullptr}, DateCase{"2-29-1900", nullptr},
                    DateCase{"13-1-2005", nullptr}, DateCase{"0-1-2005", nullptr}, DateCase{"1-0-2005", nullptr},
                    DateCase{"1-1-0000", nullptr}, DateCase{"", nullptr}, DateCase{"6/21/2006", nullptr},
                    DateCase{"6-21", nullptr}, DateCase{"6-21-2006x", nullptr}, DateCase{"6-21-20061", nullptr},
                    DateCase{"+6-21-2006", nullptr}, DateCase{"\t6-21-2006", nullptr}));

TEST(FormatXMLRPCDate, UsesTheCurrentYearForTheWindow) {
  EXPECT_EQ(FormatXMLRPCDate("12-1-2005"), "20051201T00:00:00");
  EXPECT_THROW(FormatXMLRPCDate("2005-12-01"), EConvertError);
}

}  // namespace
}  // namespace kelto
