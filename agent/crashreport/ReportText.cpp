#include "crashreport/ReportText.h"

#include <array>
#include <cstdio>

namespace kelto {

namespace {

std::string Format(const char* format, auto... args) {
  const int size = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

const std::string kBaseColumnBlank(11, ' ');

// An address between two characters, appended piece by piece: GCC 12 at -O3 misreads "literal" + a
// temporary string as an overlapping copy (-Wrestrict).
std::string Enclosed(char open, TCodeAddress address, char close) {
  std::string text(1, open);
  text += AddressText(address);
  text += close;
  return text;
}

}  // namespace

std::string NormalizeLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      result += kCrLf;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      result += kCrLf;
    } else {
      result += c;
    }
  }
  return result;
}

std::string MessageWithPeriod(std::string_view message) {
  std::string result = NormalizeLineBreaks(message);
  if (!EndsWith(result, ".")) result += '.';
  return result;
}

std::string ExplanationText(std::string_view messageOrClassName) {
  return std::string(
             "There was an error during the execution of this program.\r\n"
             "The application might become unstable and even useless.\r\n"
             "It's recommended that you save your work and close this application.\r\n\r\n") +
         MessageWithPeriod(messageOrClassName);
}

std::string DelimiterLine() {
  return std::string(kReportMaxColumns, kReportNewBlockDelimiterChar);
}

std::vector<std::string> OpeningLines(const std::string& generatedOn, const std::string& applicationTitle,
                                      const std::string& applicationFile, const TExceptionSummary& exception) {
  std::vector<std::string> lines = {
      DelimiterLine(),
      "Exception log with detailed tech info. Generated on " + generatedOn + ".",
      "You may send it to the application vendor, helping him to understand what had happened.",
      " Application title: " + applicationTitle,
      " Application file: " + applicationFile,
      DelimiterLine(),
      "Exception class: " + exception.ClassName,
  };
  if (exception.Message) lines.push_back("Exception message: " + MessageWithPeriod(*exception.Message));
  if (exception.ThreadDescription)
    lines.push_back("Thread: " + *exception.ThreadDescription);
  else
    lines.push_back("Exception address: " + AddressText(exception.Address));
  lines.push_back(DelimiterLine());
  return lines;
}

std::string AddressText(TCodeAddress address) {
  return Format("%08llX", static_cast<unsigned long long>(address));
}

std::string StackLine(TCodeAddress address, const TLocation& location) {
  std::string procedure = location.ProcedureName;
  if (!location.UnitName.empty() && procedure.starts_with(location.UnitName + "."))
    procedure.erase(0, location.UnitName.size() + 1);
  const std::string qualified = location.UnitName.empty() ? procedure : location.UnitName + "." + procedure;
  const std::string at = Enclosed('[', address, ']');

  std::string where;
  if (location.LineNumber != 0) {
    const std::string lineOffset =
        location.ProcedureFirstLine != 0
            ? Format(" + %d", static_cast<int>(location.LineNumber) - static_cast<int>(location.ProcedureFirstLine))
            : std::string();
    const auto bytes = static_cast<long long>(address - location.LineStart);
    const std::string byteOffset = bytes < 0 ? Format(" - $%llX", -bytes) : Format(" + $%llX", bytes);
    where = Format("%s %s (Line %u, \"%s\"%s)%s", at.c_str(), qualified.c_str(), location.LineNumber,
                   location.SourceName.c_str(), lineOffset.c_str(), byteOffset.c_str());
  } else if (!location.ProcedureName.empty()) {
    where = Format("%s %s + $%llX", at.c_str(), qualified.c_str(),
                   static_cast<unsigned long long>(address - location.ProcedureStart));
  } else {
    where = at;
  }
  const std::string relative = Enclosed('(', address - location.ModuleBase - 0x1000, ')');
  return relative + Format("{%-12s}", location.ModuleName.c_str()) + " " + where;
}

std::string ThreadDescription(const TThreadInfo& thread) {
  return Format("%.8X [%s] \"%s\"", thread.Id, thread.ClassName.c_str(), thread.Name.c_str());
}

unsigned RoundFrequency(unsigned mhz) {
  static constexpr std::array<unsigned, 9> kSteps = {0, 20, 33, 50, 60, 66, 80, 90, 100};
  const unsigned remainder = mhz % 100;
  unsigned best = 0;
  for (unsigned step : kSteps) {
    const unsigned distance = step > remainder ? step - remainder : remainder - step;
    const unsigned bestDistance = best > remainder ? best - remainder : remainder - best;
    if (distance <= bestDistance) best = step;  // steps ascend, so a tie goes to the higher one
  }
  return mhz - remainder + best;
}

std::string FeatureWords(const TProcessorFeatures& f) {
  const std::pair<bool, const char*> words[] = {
      {f.FDivBug, " [FDIV Bug]"}, {f.MMXex, " MMXex"},    {f.MMX, " MMX"},     {f.SSE, " SSE"},
      {f.SSE2, " SSE2"},          {f.SSE3, " SSE3"},      {f.SSSE3, " SSSE3"}, {f.SSE41, " SSE41"},
      {f.SSE42, " SSE42"},        {f.SSE4A, " SSE4A"},    {f.SSE5, " SSE5"},   {f.Ex3DNow, " 3DNow!ex"},
      {f.Has3DNow, " 3DNow!"},    {f.Mode64, " 64 bits"}, {f.DEP, " DEP"},
  };
  std::string text;
  for (const auto& [has, word] : words)
    if (has) text += word;
  return text;
}

std::string SystemLine(const TSystemInfo& s) {
  return Format("System   : %s %s, Version: %u.%u, Build: %X, \"%s\"", s.VersionName.c_str(), s.ProductTypeName.c_str(),
                s.Major, s.Minor, s.Build, s.ServicePack.c_str());
}

std::string ProcessorLine(const TProcessorInfo& p) {
  return Format("Processor: %s, %s, %u MHz", p.Vendor.c_str(), p.Name.c_str(), RoundFrequency(p.FrequencyMHz)) +
         FeatureWords(p.Features);
}

std::string MemoryLine(const TMemoryInfo& m) {
  return Format("Memory: %llu; free %llu", static_cast<unsigned long long>(m.TotalPhysical / 1024 / 1024),
                static_cast<unsigned long long>(m.FreePhysical / 1024 / 1024));
}

std::string DisplayLine(const TDisplayInfo& d) {
  return Format("Display  : %dx%d pixels, %d bpp", d.Width, d.Height, d.BitsPerPixel);
}

std::vector<std::string> ModuleLines(const TModuleInfo& m) {
  std::vector<std::string> lines = {Enclosed('[', m.Base, ']') + " " + m.FileName};
  const std::string baseColumn =
      m.HeaderImageBase != m.Base ? Enclosed('<', m.HeaderImageBase, '>') + " " : kBaseColumnBlank;
  if (!m.HasVersion) {
    lines.push_back(baseColumn + "(no module version info)");
    return lines;
  }
  lines.push_back(baseColumn + Format("%u.%u.%u.%u", m.Version[0], m.Version[1], m.Version[2], m.Version[3]) + " - " +
                  m.FileVersion);
  if (!m.FileDescription.empty()) lines.push_back(kBaseColumnBlank + m.FileDescription);
  return lines;
}

std::string DetailsCaption(std::string_view currentCaption, bool detailsShown) {
  std::string bare;
  for (char c : currentCaption)
    if (c != '<' && c != '>') bare += c;
  const size_t first = bare.find_first_not_of(' ');
  bare = first == std::string::npos ? std::string() : bare.substr(first, bare.find_last_not_of(' ') - first + 1);
  return detailsShown ? "<< " + bare : bare + " >>";
}

std::string ReportAsText(std::string_view text, std::string_view details) {
  std::string result(text);
  if (!EndsWith(result, kCrLf)) result += kCrLf;
  result += kCrLf;
  result += details;
  return result;
}

}  // namespace kelto
