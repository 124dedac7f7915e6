// The request log's two line formats: today's text lines as they were, and logfmt with every outside value escaped.
#include "formats/Logfmt.h"
#include "http/RequestLog.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

using namespace kelto::service;

namespace {

// Every case passes a cap of 64, longer than any written value, so only quoting and escaping
// decide the text. A plain dotted name stays bare. An empty value, a space, '=', a quote, a
// backslash, control bytes or malformed UTF-8 each force quotes. The NUL case gives its length of
// 13 explicitly so the embedded zero byte stays inside the view. Streaming the value on failure
// names the case that broke.
TEST(Logfmt, ValuesAreBareOnlyWhenNothingInThemNeedsQuotes) {
  const struct {
    std::string_view value;
    std::string_view written;
  } cases[] = {
      {"kelto.checkDrivers", "kelto.checkDrivers"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nfeed\r\ttab", "\"line\\nfeed\\r\\ttab\""},
      {std::string_view("nul\0esc\x1B del\x7F", 13), "\"nul\\x00esc\\x1B del\\x7F\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // well-formed UTF-8 stays
      {"bad\xFF\xC3", "\"bad\\xFF\\xC3\""},
  };
  for (const auto& c : cases) EXPECT_EQ(logfmtValue(c.value, 64), c.written) << c.value;
}

// The cap counts written characters, not input characters, and the cut keeps a whole escape.
// Worked example: "abcdef\"g" with a cap of 7 writes six letters, then the escaped quote would
// need two more characters (8 > 7), so the cut falls before it and "..." follows inside the
// quotes.
TEST(Logfmt, ALongValueIsCutInsideItsQuotes) {
  EXPECT_EQ(logfmtValue("abcdefgh", 8), "abcdefgh");
  // One character over the cap is enough: the first 8 are kept, "..." is appended, and the cut
  // itself forces quotes.
  EXPECT_EQ(logfmtValue("abcdefghi", 8), "\"abcdefgh...\"");
  // An escape is never split.
  EXPECT_EQ(logfmtValue("abcdef\"g", 7), "\"abcdef...\"");
  // Each newline writes two characters, so a cap of 10 keeps five escapes however long the input
  // is.
  EXPECT_EQ(logfmtValue(std::string(100000, '\n'), 10), "\"\\n\\n\\n\\n\\n...\"");
}

// The text format writes the duration with one decimal, so 4.25 appears as "4.2ms". A newline in a
// message is written as \x0A, not \n as in logfmt. A trouble line carries its count of events.
TEST(RequestLog, TextLinesKeepTheirFormat) {
  std::ostringstream out;
  RequestLog log(out);
  log.request("127.0.0.1:5000", "POST", "/xmlsearch/checkdrivers", 200, 321, 4.25, "kelto.checkDrivers");
  log.message("line\nfeed");
  log.trouble("refused", 3);
  // The timestamp is UTC to the millisecond and is followed by a space. It starts every line, and
  // regex_match must cover the whole output, so an extra or missing line fails the test.
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
  EXPECT_TRUE(std::regex_match(
      out.str(),
      std::regex(stamp + R"(127\.0\.0\.1:5000 "POST /xmlsearch/checkdrivers" 200 321 4\.2ms kelto\.checkDrivers\n)" +
                 stamp + R"(line\\x0Afeed\n)" + stamp + R"(refused \(3 such events since the last line\)\n)")))
      << out.str();
}

// The empty last argument produces no field at all on the request line. The target holds a quote
// and a space, so it is quoted with the quote escaped. A count of 3 becomes events=3 rather than
// prose.
TEST(RequestLog, LogfmtLinesAreOneEventEach) {
  std::ostringstream out;
  RequestLog log(out, LogFormat::Logfmt);
  log.request("127.0.0.1:5000", "GET", "/a\"b c", 404, 10, 0.5, "");
  log.message("two\nlines");
  log.trouble("refused", 3);
  const std::string stamp = R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
  EXPECT_TRUE(std::regex_match(
      out.str(),
      std::regex(
          stamp +
          R"(event=request remote=127\.0\.0\.1:5000 method=GET target="/a\\"b c" status=404 bytes=10 ms=0\.5\n)" +
          stamp + R"(event=message msg="two\\nlines"\n)" + stamp + R"(event=trouble msg=refused events=3\n)")))
      << out.str();
}

}  // namespace
