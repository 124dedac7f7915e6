/*
 * Unit tests for the update helpers: sorting files in an update against the running executable's
 * name, parsing update manifests, comparing file names, and splitting an executable path. Most
 * tests are table-driven, and each failure is labelled with its case so one run shows every broken
 * rule. The manifest test checks that whole parses are rejected: any bad line makes the result
 * nullopt, never a partial list.
 */
#include "workflow/UpdateFiles.h"

#include <gtest/gtest.h>

#include "ports/FilePath.h"
#include "workflow/UpdateManifest.h"

namespace kelto {
namespace {

// Per the table, an exact executable name in any letter case is Executable, and a ".tmp" suffix in
// any case is Skipped. Any slash, backslash, colon (drive or stream), ".", ".." or empty name is
// Skipped. Everything else, including "a..b.dll" with dots inside one name, is Beside.
TEST(UpdateFiles, WhereEachNamedFileGoes) {
  struct Case {
    const char* name;
    TUpdateFileKind kind;
  };
  const Case cases[] = {
      {"Keltoagent.exe", TUpdateFileKind::Executable},
      {"KELTOAGENT.EXE", TUpdateFileKind::Executable},
      {"keltoagent.exe.SIG", TUpdateFileKind::Beside},
      {"Keltoagent.exe.sig.txt", TUpdateFileKind::Beside},
      {"Keltoagent.exe.bak", TUpdateFileKind::Beside},
      {"readme.txt", TUpdateFileKind::Beside},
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
  // Streaming c.name into the expectation names the failing entry in the test output.
  for (const Case& c : cases) EXPECT_EQ(ClassifyUpdateFile(c.name, "Keltoagent.exe"), c.kind) << c.name;
}

// The manifest format is a version-1 header line, then blocks of "file:", an optional "version:"
// and a required "sha256:" of 64 lower-case hex digits, each line ending in LF.
TEST(UpdateManifest, ReadsEachFileWithItsDigestAndTheExecutablesVersion) {
  const std::string a(64, 'a'), b(64, 'b');
  const auto files =
      ParseUpdateManifest("kelto-update-manifest 1\nfile: KeltoAgent.exe\nversion: 1.0.13.157\nsha256: " + a +
                          "\nfile: helper.dll\nsha256: " + b + "\n");
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].Name, "KeltoAgent.exe");
  // A four-part version string maps to the four fields in order.
  EXPECT_EQ((*files)[0].Version, (TFileVersion{1, 0, 13, 157}));
  EXPECT_EQ((*files)[0].Sha256Hex, a);
  // A file without a version line gets nullopt rather than a zero version.
  EXPECT_EQ((*files)[1].Version, std::nullopt);

  const std::string file = "file: x.dll\nsha256: " + a + "\n";
  const auto version = [&](const char* text) {
    return "kelto-update-manifest 1\nfile: x.exe\nversion: " + std::string(text) + "\nsha256: " + a + "\n";
  };
  // Version parts must be exactly four plain decimals from 0 to 65535, with no leading zero. Names
  // must not leave the folder and must be unique regardless of case.
  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"no header", file},
      {"another header", "kelto-update-manifest 2\n" + file},
      {"no file", "kelto-update-manifest 1\n"},
      {"last line without LF", "kelto-update-manifest 1\nfile: x.dll\nsha256: " + a},
      {"CR LF line ends", "kelto-update-manifest 1\r\nfile: x.dll\r\nsha256: " + a + "\r\n"},
      {"digest missing", "kelto-update-manifest 1\nfile: x.dll\n"},
      {"upper-case digest", "kelto-update-manifest 1\nfile: x.dll\nsha256: " + std::string(64, 'A') + "\n"},
      {"version of two parts", version("1.1")},
      {"version as one number", version("65537")},
      {"version of five parts", version("1.0.13.157.1")},
      {"version part above 65535", version("1.0.65536.0")},
      {"version part with a leading zero", version("1.0.013.157")},
      {"version part empty", version("1..13.157")},
      {"version part negative", version("1.0.-13.157")},
      {"version with a trailing dot", version("1.0.13.157.")},
      {"name leaving the folder", "kelto-update-manifest 1\nfile: ..\\x.dll\nsha256: " + a + "\n"},
      {"name twice in other case", "kelto-update-manifest 1\n" + file + "file: X.DLL\nsha256: " + b + "\n"},
      {"unknown line", "kelto-update-manifest 1\n" + file + "note: hi\n"},
  };
  for (const auto& c : refused) EXPECT_EQ(ParseUpdateManifest(c.text), std::nullopt) << c.name;
}

TEST(UpdateFiles, NamesAreComparedWithoutLetterCase) {
  EXPECT_TRUE(SameFileName("Helper.DLL", "helper.dll"));
  // A prefix of a name does not match.
  EXPECT_FALSE(SameFileName("helper.dll", "helper.dl"));
}

TEST(UpdateFiles, FileNameAndFolderOfAPath) {
  EXPECT_EQ(ExecutableName("C:\\Program Files\\Kelto\\Keltoagent.exe"), "Keltoagent.exe");
  // The folder keeps its trailing separator, and both separators are recognised.
  EXPECT_EQ(ExecutableFolder("C:\\Program Files\\Kelto\\Keltoagent.exe"), "C:\\Program Files\\Kelto\\");
  EXPECT_EQ(ExecutableName("/tmp/k/Keltoagent.exe"), "Keltoagent.exe");
  EXPECT_EQ(ExecutableFolder("/tmp/k/Keltoagent.exe"), "/tmp/k/");
  EXPECT_EQ(ExecutableName("Keltoagent.exe"), "Keltoagent.exe");
  // A bare name has an empty folder.
  EXPECT_EQ(ExecutableFolder("Keltoagent.exe"), "");
}

}  // namespace
}  // namespace kelto
