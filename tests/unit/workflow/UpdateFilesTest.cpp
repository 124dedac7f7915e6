#include "workflow/UpdateFiles.h"

#include <gtest/gtest.h>

#include "ports/FilePath.h"

namespace kelto {
namespace {

TEST(UpdateFiles, WhereEachNamedFileGoes) {
  struct Case {
    const char* name;
    TUpdateFileKind kind;
  };
  const Case cases[] = {
      {"Keltoagent.exe", TUpdateFileKind::Executable},
      {"KELTOAGENT.EXE", TUpdateFileKind::Executable},
      {"keltoagent.exe.SIG", TUpdateFileKind::Signature},
      {"Keltoagent.exe.sig.txt", TUpdateFileKind::Beside},
      {"Keltoagent.exe.bak", TUpdateFileKind::Beside},
      {"readme.txt", TUpdateFileKind::Beside},
      {"helper.dll.sig", TUpdateFileKind::Signature},
      {"HELPER.DLL.Sig", TUpdateFileKind::Signature},
      {"Keltoagent.exe.tmp", TUpdateFileKind::Skipped},
      {"helper.dll.TMP", TUpdateFileKind::Skipped},
      {"..\\evil.dll.sig", TUpdateFileKind::Skipped},
      {"a..b.dll", TUpdateFileKind::Beside},
      {"..\\evil.dll", TUpdateFileKind::Skipped},
      {"../evil.dll", TUpdateFileKind::Skipped},
      {"sub\\file.dll", TUpdateFileKind::Skipped},
      {"sub/file.dll", TUpdateFileKind::Skipped},
      {"C:evil.dll", TUpdateFileKind::Skipped},
      {"C:\\Windows\\evil.dll", TUpdateFileKind::Skipped},
      {"\\\\host\\share\\evil.dll", TUpdateFileKind::Skipped},
      {"readme.txt:stream", TUpdateFileKind::Skipped},
      {"..", TUpdateFileKind::Skipped},
      {".", TUpdateFileKind::Skipped},
      {"", TUpdateFileKind::Skipped},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyUpdateFile(c.name, "Keltoagent.exe"), c.kind) << c.name;
}

TEST(UpdateFiles, ASignatureNamesTheFileItSigns) {
  EXPECT_EQ(SignedFileName("helper.dll.sig"), "helper.dll");
  EXPECT_EQ(SignedFileName("KELTOAGENT.EXE.SIG"), "KELTOAGENT.EXE");
  EXPECT_TRUE(SameFileName("Helper.DLL", "helper.dll"));
  EXPECT_FALSE(SameFileName("helper.dll", "helper.dl"));
}

TEST(UpdateFiles, FileNameAndFolderOfAPath) {
  EXPECT_EQ(ExecutableName("C:\\Program Files\\Kelto\\Keltoagent.exe"), "Keltoagent.exe");
  EXPECT_EQ(ExecutableFolder("C:\\Program Files\\Kelto\\Keltoagent.exe"), "C:\\Program Files\\Kelto\\");
  EXPECT_EQ(ExecutableName("/tmp/k/Keltoagent.exe"), "Keltoagent.exe");
  EXPECT_EQ(ExecutableFolder("/tmp/k/Keltoagent.exe"), "/tmp/k/");
  EXPECT_EQ(ExecutableName("Keltoagent.exe"), "Keltoagent.exe");
  EXPECT_EQ(ExecutableFolder("Keltoagent.exe"), "");
}

}  // namespace
}  // namespace kelto
