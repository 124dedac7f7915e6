#include "crashreport/StructuredException.h"

#include <gtest/gtest.h>

#include "crashreport/CrashLogFiles.h"

namespace kelto {
namespace {

TEST(StructuredException, NamesTheCodeTheAddressTheModuleAndTheAccess) {
  const struct {
    TStructuredException fault;
    std::string className, message;
  } cases[] = {
      {{0xC0000005, 0x140001A2B, "KeltoAgent.exe", 0x1A2B, 0u, 0},
       "EAccessViolation",
       "Access violation (exception code C0000005) at address 140001A2B in module 'KeltoAgent.exe' "
       "(offset 1A2B). Read of address 00000000"},
      {{0xC0000005, 0x401000, "KeltoAgent.exe", 0x1000, 1u, 0x10},
       "EAccessViolation",
       "Access violation (exception code C0000005) at address 00401000 in module 'KeltoAgent.exe' (offset 1000). "
       "Write of address 00000010"},
      {{0xC0000005, 0x12345678, "", 0, 8u, 0x12345678},
       "EAccessViolation",
       "Access violation (exception code C0000005) at address 12345678. Execution of address 12345678"},
      {{0xC00000FD, 0x401010, "a.exe", 0x1010, std::nullopt, 0},
       "EStackOverflow",
       "Stack overflow (exception code C00000FD) at address 00401010 in module 'a.exe' (offset 1010)"},
      {{0xC0000094, 0x401020, "a.exe", 0x1020, std::nullopt, 0},
       "EDivByZero",
       "Integer division by zero (exception code C0000094) at address 00401020 in module 'a.exe' (offset 1020)"},
      {{0xC000001D, 0x401030, "a.exe", 0x1030, std::nullopt, 0},
       "EIllegalInstruction",
       "Illegal instruction (exception code C000001D) at address 00401030 in module 'a.exe' (offset 1030)"},
      {{0xE0001234, 0x401040, "b.dll", 0x40, std::nullopt, 0},
       "EExternalException",
       "External exception (exception code E0001234) at address 00401040 in module 'b.dll' (offset 40)"},
  };
  for (const auto& c : cases) {
    const TExceptionText text = StructuredExceptionText(c.fault);
    EXPECT_EQ(text.ClassName, c.className);
    EXPECT_EQ(text.Message, c.message);
  }
}

TEST(StructuredException, OnlyTheCxxRuntimeCodesAreLeftToTheCxxRuntime) {
  for (std::uint32_t code : {0x20474343u, 0x21474343u, 0x22474343u}) EXPECT_TRUE(IsCxxRuntimeCode(code)) << code;
  for (std::uint32_t code : {0xC0000005u, 0x23474343u, 0x1F474343u, 0xE06D7363u, 0x20474344u})
    EXPECT_FALSE(IsCxxRuntimeCode(code)) << code;
}

TEST(CrashLogFiles, BesideTheExecutableNamedAfterIt) {
  const TCrashLogFiles files = CrashLogFilesOf("C:\\Program Files\\Kelto\\Agent\\KeltoAgent.exe");
  EXPECT_EQ(files.Log, "C:\\Program Files\\Kelto\\Agent\\KeltoAgent-crash.log");
  EXPECT_EQ(files.Pending, "C:\\Program Files\\Kelto\\Agent\\KeltoAgent-crash.pending");
  EXPECT_EQ(CrashLogFilesOf("C:\\dir.d\\agent").Log, "C:\\dir.d\\agent-crash.log");
}

}  // namespace
}  // namespace kelto
