#include "crashreport/ReportText.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TLocation Loc(std::string module, TCodeAddress base, std::string unit = "", std::string procedure = "",
              TCodeAddress procedureStart = 0, std::string source = "", unsigned line = 0, TCodeAddress lineStart = 0,
              unsigned firstLine = 0) {
  TLocation l;
  l.ModuleName = module;
  l.ModuleBase = base;
  l.UnitName = unit;
  l.ProcedureName = procedure;
  l.ProcedureStart = procedureStart;
  l.SourceName = source;
  l.LineNumber = line;
  l.LineStart = lineStart;
  l.ProcedureFirstLine = firstLine;
  return l;
}

TModuleInfo Module(TCodeAddress base, std::string file, TCodeAddress headerBase, std::string version = "",
                   std::string description = "") {
  TModuleInfo m;
  m.Base = base;
  m.FileName = file;
  m.HeaderImageBase = headerBase;
  m.HasVersion = !version.empty();
  m.FileVersion = version;
  m.FileDescription = description;
  return m;
}

TEST(ReportText, MessageGetsOnePeriodAndCrLfLineBreaks) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Invalid response from server", "Invalid response from server."},
      {"Already ends.", "Already ends."},
      {"one\ntwo\rthree\r\nfour", "one\r\ntwo\r\nthree\r\nfour."},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageWithPeriod(c.message), c.shown) << c.message;
}

TEST(ReportText, ExplanationPrecedesTheMessage) {
  EXPECT_EQ(ExplanationText("Invalid response from server"),
            "There was an error during the execution of this program.\r\n"
            "The application might become unstable and even useless.\r\n"
            "It's recommended that you save your work and close this application.\r\n\r\n"
            "Invalid response from server.");
}

TEST(ReportText, OpeningLinesForAnExceptionOfTheUserInterfaceThread) {
  TExceptionSummary e{"kelto::EKeltoException", std::string("Invalid response from server"), std::nullopt, 0x4A1B2C};
  const std::vector<std::string> expected = {
      std::string(78, '-'),
      "Exception log with detailed tech info. Generated on 16.12.2026 10:11:12.",
      "You may send it to the application vendor, helping him to understand what had happened.",
      " Application title: Kelto Agent",
      " Application file: C:\\Program Files\\Kelto\\KeltoAgent.exe",
      std::string(78, '-'),
      "Exception class: kelto::EKeltoException",
      "Exception message: Invalid response from server.",
      "Exception address: 004A1B2C",
      std::string(78, '-'),
  };
  EXPECT_EQ(OpeningLines("16.12.2026 10:11:12", "Kelto Agent", "C:\\Program Files\\Kelto\\KeltoAgent.exe", e),
            expected);
}

TEST(ReportText, OpeningLinesOfAThreadAndOfANonExceptionObject) {
  TExceptionSummary e{"int", std::nullopt, std::string("00000A2C [TRequestThread] \"request\""), 0};
  const auto lines = OpeningLines("d", "t", "f", e);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[6], "Exception class: int");
  EXPECT_EQ(lines[7], "Thread: 00000A2C [TRequestThread] \"request\"");
}

TEST(ReportText, StackLines) {
  TLocation full = Loc("KeltoAgent.exe", 0x400000, "UpdateCommand", "TMainForm::UpdateCommand()", 0x401200,
                       "UpdateCommand.cpp", 57, 0x401230, 50);
  TLocation negative = full;
  negative.LineStart = 0x401240;
  TLocation noFirstLine = full;
  noFirstLine.ProcedureFirstLine = 0;
  TLocation procedureOnly = Loc("KeltoAgent.exe", 0x400000, "Streams", "Streams.TFileStream::Write", 0x401200);
  TLocation unitless = Loc("ntdll.dll", 0x7FF00000, "", "RtlUserThreadStart", 0x7FF01000);
  TLocation longModule = Loc("averylongmodulename.dll", 0x10000000);
  TLocation unknown = Loc("KeltoAgent.exe", 0x400000);
  const struct {
    TCodeAddress address;
    TLocation location;
    const char* line;
  } cases[] = {
      {0x401234, full,
       "(00000234){KeltoAgent.exe} [00401234] UpdateCommand.TMainForm::UpdateCommand() "
       "(Line 57, \"UpdateCommand.cpp\" + 7) + $4"},
      {0x401234, negative,
       "(00000234){KeltoAgent.exe} [00401234] UpdateCommand.TMainForm::UpdateCommand() "
       "(Line 57, \"UpdateCommand.cpp\" + 7) - $C"},
      {0x401234, noFirstLine,
       "(00000234){KeltoAgent.exe} [00401234] UpdateCommand.TMainForm::UpdateCommand() "
       "(Line 57, \"UpdateCommand.cpp\") + $4"},
      {0x40123A, procedureOnly, "(0000023A){KeltoAgent.exe} [0040123A] Streams.TFileStream::Write + $3A"},
      {0x7FF0101F, unitless, "(0000001F){ntdll.dll   } [7FF0101F] RtlUserThreadStart + $1F"},
      {0x10002000, longModule, "(00001000){averylongmodulename.dll} [10002000]"},
      {0x140001234, Loc("x64.exe", 0x140000000), "(00000234){x64.exe     } [140001234]"},
      {0x401234, unknown, "(00000234){KeltoAgent.exe} [00401234]"},
  };
  for (const auto& c : cases) EXPECT_EQ(StackLine(c.address, c.location), c.line);
}

TEST(ReportText, ThreadDescriptionHasTheIdInHex) {
  EXPECT_EQ(ThreadDescription({2604, 0, "TRequestThread", "request"}), "00000A2C [TRequestThread] \"request\"");
}

TEST(ReportText, FrequencyRounding) {
  // Ties (1995, 2810, 2855, 2863, 2873, 2885) go to the higher step.
  const std::pair<unsigned, unsigned> cases[] = {
      {1995, 2000}, {2133, 2133}, {2842, 2850}, {2800, 2800}, {2809, 2800}, {2810, 2820}, {2826, 2820}, {2827, 2833},
      {2841, 2833}, {2855, 2860}, {2863, 2866}, {2873, 2880}, {2885, 2890}, {2896, 2900}, {3466, 3466}, {0, 0},
  };
  for (const auto& [mhz, rounded] : cases) EXPECT_EQ(RoundFrequency(mhz), rounded) << mhz;
}

TEST(ReportText, FeatureWordsInTableOrder) {
  TProcessorFeatures f;
  f.MMX = f.SSE = f.SSE2 = true;
  EXPECT_EQ(ProcessorLine({"GenuineIntel", "Intel(R) Core(TM)2 CPU", 2842, f}),
            "Processor: GenuineIntel, Intel(R) Core(TM)2 CPU, 2850 MHz MMX SSE SSE2");
  TProcessorFeatures all{true, true, true, true, true, true, true, true, true, true, true, true, true, true, true};
  EXPECT_EQ(FeatureWords(all),
            " [FDIV Bug] MMXex MMX SSE SSE2 SSE3 SSSE3 SSE41 SSE42 SSE4A SSE5 3DNow!ex 3DNow! 64 bits DEP");
  EXPECT_EQ(FeatureWords({}), "");
}

TEST(ReportText, SystemSummaryLines) {
  EXPECT_EQ(SystemLine({"Windows 10", "Workstation", 10, 0, 19045, ""}),
            "System   : Windows 10 Workstation, Version: 10.0, Build: 4A65, \"\"");
  // Whole MiB, remainders dropped at each division.
  EXPECT_EQ(MemoryLine({4294967296ull, 1073741823ull}), "Memory: 4096; free 1023");
  EXPECT_EQ(MemoryLine({8ull * 1024 * 1024 * 1024 + 1048575, 1048576}), "Memory: 8192; free 1");
  EXPECT_EQ(DisplayLine({1280, 1024, 24}), "Display  : 1280x1024 pixels, 24 bpp");
}

TEST(ReportText, ModuleLines) {
  TModuleInfo atBase = Module(0x400000, "C:\\Kelto\\KeltoAgent.exe", 0x400000, "1.0.13.157", "Kelto Agent");
  atBase.Version[0] = 1, atBase.Version[2] = 13, atBase.Version[3] = 157;
  EXPECT_EQ(ModuleLines(atBase),
            (std::vector<std::string>{"[00400000] C:\\Kelto\\KeltoAgent.exe", "           1.0.13.157 - 1.0.13.157",
                                      "           Kelto Agent"}));
  TModuleInfo relocated = Module(0x7FF10000, "C:\\Windows\\system32\\x.dll", 0x10000000, "6.1");
  relocated.Version[0] = 6, relocated.Version[1] = 1, relocated.Version[2] = 7601;
  EXPECT_EQ(ModuleLines(relocated),
            (std::vector<std::string>{"[7FF10000] C:\\Windows\\system32\\x.dll", "<10000000> 6.1.7601.0 - 6.1"}));
  TModuleInfo noVersion = Module(0x10000000, "C:\\y.dll", 0x10000000);
  EXPECT_EQ(ModuleLines(noVersion),
            (std::vector<std::string>{"[10000000] C:\\y.dll", "           (no module version info)"}));
}

TEST(ReportText, DetailsCaptionNeverAccumulatesBrackets) {
  std::string caption = "&Details";
  for (int i = 0; i < 3; ++i) {
    caption = DetailsCaption(caption, false);
    EXPECT_EQ(caption, "&Details >>");
    caption = DetailsCaption(caption, true);
    EXPECT_EQ(caption, "<< &Details");
  }
  EXPECT_EQ(DetailsCaption("&Details", true), "<< &Details");
}

TEST(ReportText, ReportAsTextJoinsBothMemosWithAnEmptyLine) {
  EXPECT_EQ(ReportAsText("msg.", "a\r\n"), "msg.\r\n\r\na\r\n");
  EXPECT_EQ(ReportAsText("msg.\r\n", "a\r\n"), "msg.\r\n\r\na\r\n");
}

}  // namespace
}  // namespace kelto
