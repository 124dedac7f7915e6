#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ports/ExceptionTracking.h"

namespace kelto {

struct TReportContext {
  std::uint32_t MainThreadId = 0;
  std::uint32_t ReportThreadId = 0;
  // The focused control first, then its parents up to the top-level window; empty when nothing had the focus.
  std::vector<TControlInfo> FocusChain;
};

// Appends the report's blocks after the opening lines. An error of the facility ends the report where it
// happened; the lines written so far stay.
void CreateReport(const TReportContext& context, IExceptionTracking& tracking, std::vector<std::string>& lines);

}  // namespace kelto
