#include "crashreport/SymbolTable.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace kelto {
namespace {

void U32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Two procedures in one file; the second has no line at its start, and a sequence ends after it.
std::string SampleTable() {
  const std::string strings = std::string("Streams::Write()\0Helper\0Streams.cpp\0", 36);
  std::string t = "KSYMTAB1";
  for (std::uint32_t v : {0x5F000000u, 0x20000u, 2u, 5u, 1u, static_cast<std::uint32_t>(strings.size())}) U32(t, v);
  for (std::uint32_t v : {0x1000u, 0u, 0x1100u, 17u}) U32(t, v);  // procedures
  for (std::uint32_t v : {0x1000u, 40u, 0u, 0x1010u, 42u, 0u, 0x1020u, 45u, 0u, 0x1110u, 90u, 0u, 0x1180u, 0u, 0u})
    U32(t, v);  // lines
  U32(t, 24);   // file name
  return t + strings;
}

TEST(SymbolTable, LocatesProcedureAndLine) {
  const auto table = TSymbolTable::Parse(SampleTable());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->TimeDateStamp(), 0x5F000000u);
  EXPECT_EQ(table->SizeOfImage(), 0x20000u);

  const auto inFirst = table->Lookup(0x1015);
  ASSERT_TRUE(inFirst);
  EXPECT_EQ(inFirst->Procedure, "Streams::Write()");
  EXPECT_EQ(inFirst->ProcedureRva, 0x1000u);
  EXPECT_EQ(inFirst->SourceName, "Streams.cpp");
  EXPECT_EQ(inFirst->Line, 42u);
  EXPECT_EQ(inFirst->LineRva, 0x1010u);
  EXPECT_EQ(inFirst->ProcedureFirstLine, 40u);

  const auto inSecond = table->Lookup(0x1120);
  ASSERT_TRUE(inSecond);
  EXPECT_EQ(inSecond->Procedure, "Helper");
  EXPECT_EQ(inSecond->Line, 90u);
  EXPECT_EQ(inSecond->ProcedureFirstLine, 0u);

  // Before the second procedure's first line, and after the end of the sequence: procedure only.
  EXPECT_EQ(table->Lookup(0x1104)->Line, 0u);
  EXPECT_EQ(table->Lookup(0x1190)->Line, 0u);
  EXPECT_EQ(table->Lookup(0x1190)->Procedure, "Helper");
  EXPECT_FALSE(table->Lookup(0xFFF));
}

TEST(SymbolTable, RejectsDamagedTables) {
  const std::string good = SampleTable();
  std::string badMagic = good;
  badMagic[7] = '2';
  std::string badFile = good;
  badFile[8 + 24 + 16 + 8] = 9;  // first line's file index
  std::string unsorted = good;
  unsorted[8 + 24] = 0x00;
  unsorted[8 + 24 + 1] = 0x20;  // first procedure moves behind the second
  for (const std::string& bad :
       {good.substr(0, good.size() - 1), good + "x", badMagic, badFile, unsorted, std::string("KSYMTAB1")})
    EXPECT_FALSE(TSymbolTable::Parse(bad));
}

}  // namespace
}  // namespace kelto
