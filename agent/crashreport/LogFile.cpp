#include "crashreport/LogFile.h"

#include <cstdio>

#include "crashreport/ReportText.h"
#include "ports/AnsiText.h"

namespace kelto {

std::string LogFileAppendix(bool fileCreated, bool fileHasContent, std::string_view dateTime,
                            std::string_view reportText) {
  std::string ansi;
  if (fileHasContent) ansi += kCrLf;
  const std::string rule(kReportMaxColumns, '=');
  ansi += rule + kCrLf;
  char stamp[kReportMaxColumns + 1];
  std::snprintf(stamp, sizeof stamp, "= %-*.*s =", kReportMaxColumns - 4, kReportMaxColumns - 4,
                std::string(dateTime).c_str());
  ansi += std::string(stamp) + kCrLf;
  ansi += rule + kCrLf;

  size_t start = 0;
  while (start <= reportText.size()) {
    size_t end = reportText.find(kCrLf, start);
    const bool last = end == std::string_view::npos;
    if (last) end = reportText.size();
    std::string_view line = reportText.substr(start, end - start);
    if (last && line.empty()) break;  // a final CR LF ends the last line, it does not open another
    const size_t kept = line.find_last_not_of(' ');
    ansi += std::string(line.substr(0, kept == std::string_view::npos ? 0 : kept + 1)) + kCrLf;
    if (last) break;
    start = end + 2;
  }

  std::string bytes = fileCreated ? "\xEF\xBB\xBF" : "";
  return bytes + AnsiToUtf8(ansi);
}

}  // namespace kelto
