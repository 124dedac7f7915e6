#include "crashreport/LogFile.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

const std::string kRule = std::string(78, '=') + "\r\n";

std::string Stamp(const std::string& dateTime) {
  return "= " + dateTime + std::string(74 - dateTime.size(), ' ') + " =\r\n";
}

TEST(LogFile, TwoSavesGiveOneByteOrderMarkAnEmptyLineBetweenAndAStampEach) {
  const std::string report = "Error.   \r\n\r\nline with spaces  \r\n  indented\r\n";
  std::string file = LogFileAppendix(true, false, "16.12.2026 10:00:00", report);
  file += LogFileAppendix(false, !file.empty(), "16.12.2026 10:05:00", report);

  const std::string body = "Error.\r\n\r\nline with spaces\r\n  indented\r\n";
  EXPECT_EQ(file, "\xEF\xBB\xBF" + kRule + Stamp("16.12.2026 10:00:00") + kRule + body + "\r\n" + kRule +
                      Stamp("16.12.2026 10:05:00") + kRule + body);
}

TEST(LogFile, ExistingEmptyFileGetsNeitherMarkNorEmptyLine) {
  EXPECT_EQ(LogFileAppendix(false, false, "d", "x"), kRule + Stamp("d") + kRule + "x\r\n");
}

TEST(LogFile, TextIsConvertedFromTheAnsiCodePageToUtf8) {
  const std::string file = LogFileAppendix(false, false, "d", "Caf\xE9 \x80");
  EXPECT_EQ(file.substr(file.size() - 11), "Caf\xC3\xA9 \xE2\x82\xAC\r\n");
}

}  // namespace
}  // namespace kelto
