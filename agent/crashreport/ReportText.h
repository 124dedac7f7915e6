#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/ExceptionTracking.h"

namespace kelto {

inline constexpr int kReportMaxColumns = 78;
inline constexpr char kReportNewBlockDelimiterChar = '-';
inline constexpr const char* kCrLf = "\r\n";

// Line breaks of any kind (CR, LF, CR LF) as CR LF.
std::string NormalizeLineBreaks(std::string_view text);
// The message as the report shows it: line breaks as CR LF and a final ".".
std::string MessageWithPeriod(std::string_view message);

// The short text above the details: the fixed explanation and the message (or the class name).
std::string ExplanationText(std::string_view messageOrClassName);

std::string DelimiterLine();

// What the opening lines of the details tell about one exception.
struct TExceptionSummary {
  std::string ClassName;
  std::optional<std::string> Message;            // set for an exception object (std::exception)
  std::optional<std::string> ThreadDescription;  // set when another thread reports the exception
  TCodeAddress Address = 0;
};

std::vector<std::string> OpeningLines(const std::string& generatedOn, const std::string& applicationTitle,
                                      const std::string& applicationFile, const TExceptionSummary& exception);

// %p of the report: at least 8 upper-case hexadecimal digits, more when a 64-bit address needs them.
std::string AddressText(TCodeAddress address);

std::string StackLine(TCodeAddress address, const TLocation& location);
std::string ThreadDescription(const TThreadInfo& thread);

unsigned RoundFrequency(unsigned mhz);
std::string FeatureWords(const TProcessorFeatures& features);
std::string SystemLine(const TSystemInfo& system);
std::string ProcessorLine(const TProcessorInfo& processor);
std::string MemoryLine(const TMemoryInfo& memory);
std::string DisplayLine(const TDisplayInfo& display);
// The lines of one module in the modules block.
std::vector<std::string> ModuleLines(const TModuleInfo& module);

// The details button's caption for the new state, built from its current caption so brackets never pile up.
std::string DetailsCaption(std::string_view currentCaption, bool detailsShown);

// TextMemo, a CR LF unless it ends with one, an empty line, then the details.
std::string ReportAsText(std::string_view text, std::string_view details);

}  // namespace kelto
