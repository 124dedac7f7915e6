#include "workflow/WorkingFolders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fakes/FakeWorkflowPorts.h"
#include "ports/KeltoException.h"
#include "support/TestFolder.h"

namespace kelto {
namespace {

using namespace fakes;
namespace fs = std::filesystem;

TEST(WorkingFolders, OnlyAFolderThatAdministratorsAloneCanChangeIsAccepted) {
  using Change = std::function<void(TFolderFacts&)>;
  const struct {
    const char* Name;
    Change Apply;
    bool Accepted;
  } cases[] = {
      {"made by us", [](TFolderFacts&) {}, true},
      {"owned by SYSTEM", [](TFolderFacts& f) { f.Owner = TTrusteeKind::System; }, true},
      {"owned by the user", [](TFolderFacts& f) { f.Owner = TTrusteeKind::Other; }, false},
      {"Users, Everyone or the user allowed anything",
       [](TFolderFacts& f) {
         f.Entries.push_back({TTrusteeKind::Other, true, 0x1, false});
       },
       false},
      {"someone else in place of SYSTEM", [](TFolderFacts& f) { f.Entries[1].Trustee = TTrusteeKind::Other; }, false},
      {"a deny entry, even for someone else",
       [](TFolderFacts& f) {
         f.Entries.push_back({TTrusteeKind::Other, false, 0x1F01FF, false});
       },
       false},
      {"an entry of another kind", [](TFolderFacts& f) { f.Entries.push_back({}); }, false},
      {"an entry inherited from the temporary folder", [](TFolderFacts& f) { f.Entries[0].Inherited = true; }, false},
      {"not protected from the parent's entries", [](TFolderFacts& f) { f.DaclProtected = false; }, false},
      {"no DACL: everyone may do everything", [](TFolderFacts& f) { f.DaclPresent = false; }, false},
      {"an empty DACL", [](TFolderFacts& f) { f.Entries.clear(); }, false},
      {"a junction", [](TFolderFacts& f) { f.ReparsePoint = true; }, false},
      {"a file", [](TFolderFacts& f) { f.Directory = false; }, false},
      {"on a volume without access lists or a network share", [](TFolderFacts& f) { f.LocalWithAcls = false; }, false},
      {"where no security is kept, whatever the owner",
       [](TFolderFacts& f) {
         f = FakeFolderSecurity::UsersOwn();
         f.SecurityKept = false;
       },
       true},
      {"a junction where no security is kept",
       [](TFolderFacts& f) {
         f.SecurityKept = false;
         f.ReparsePoint = true;
       },
       false},
  };
  for (const auto& c : cases) {
    TFolderFacts facts = FakeFolderSecurity::AdministratorsOnly();
    c.Apply(facts);
    EXPECT_EQ(IsAdministratorsOnly(facts), c.Accepted) << c.Name;
  }
}

class WorkingFoldersTest : public ::testing::Test {
 public:
  WorkingFoldersTest() {
    described = WorkingFoldersUnder(root);
    work = described.TempFolder + kWorkingFolderName;
  }
  ~WorkingFoldersTest() override { folders.Close(); }
  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A symbolic link stands for a junction; false where the file system has none.
  static bool MakeLink(const fs::path& target, const std::string& link) {
    std::error_code error;
    fs::create_directory_symlink(target, link, error);
    return !error;
  }
  // The working folder under the nth unique name the fake hands out.
  std::string Unique(int n) const { return work + "." + FakeFolderSecurity::UniqueSuffixNumber(n); }
  // Opened as an update run opens them: the described names, each folder made and held.
  void ExpectFreshFoldersAt(const std::string& at) {
    const TAgentFolders& opened = folders.Folders();
    EXPECT_EQ(opened.TempFolder, described.TempFolder);
    EXPECT_EQ(opened.DownloadFolder, at + "/Download/");
    EXPECT_EQ(opened.PackageFolder, at + "/Package/");
    EXPECT_EQ(opened.ToolsFolder, at + "/Tools/");
    EXPECT_TRUE(security.Made.count(at) && security.Made.count(at + "/Download") && security.Made.count(at + "/Tools"));
    EXPECT_TRUE(fs::is_empty(opened.DownloadFolder));
    EXPECT_TRUE(fs::is_empty(opened.ToolsFolder));
    EXPECT_FALSE(fs::exists(opened.PackageFolder));
  }

  const test::TTestFolder testFolder{"kelto-work-"};  // first: removed after everything that works in it
  const fs::path root = testFolder.Path();
  std::string work;
  TAgentFolders described;
  FakeFolderSecurity security;
  TWorkingFolders folders{security, described};
};

TEST_F(WorkingFoldersTest, WhateverIsAtTheNameGoesAndTheRunStartsInEmptyFoldersOfItsOwn) {
  const fs::path target = root / "elsewhere";
  const struct {
    const char* Name;
    std::function<bool(WorkingFoldersTest&)> Before;  // false where this file system cannot make it
  } cases[] = {
      {"nothing", [](WorkingFoldersTest&) { return true; }},
      {"an earlier run's leftovers",
       [](WorkingFoldersTest& t) {
         t.folders.Open();
         Write(t.folders.Folders().DownloadFolder + "0.zip", "old package");
         Write(t.folders.Folders().ToolsFolder + "7z.exe", "old tool");
         t.folders.Close();
         return true;
       }},
      {"a folder of the user's with files and folders",
       [](WorkingFoldersTest& t) {
         Write(fs::path(t.work) / "Tools" / "x" / "7z.exe", "planted");
         return true;
       }},
      {"a file",
       [](WorkingFoldersTest& t) {
         Write(t.work, "a file");
         return true;
       }},
      {"a junction", [&](WorkingFoldersTest& t) { return MakeLink(target, t.work); }},
      {"a junction that leads nowhere", [](WorkingFoldersTest& t) { return MakeLink("/nowhere", t.work); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(work);
    Write(target / "precious.txt", "not ours");
    // Wine has no symbolic links; the Windows tests cover junctions where the file system has them.
    if (!c.Before(*this)) continue;
    folders.Open();
    ExpectFreshFoldersAt(work);
    folders.Close();
    // A link is removed as a link: nothing it leads to is read or removed.
    EXPECT_TRUE(fs::exists(target / "precious.txt"));
  }
}

TEST_F(WorkingFoldersTest, AFolderThatCannotBeRemovedIsLeftAndAFreshUniqueNameIsUsed) {
  Write(fs::path(work) / "Download" / "held.zip", "kept open by someone");
  security.Undeletable = {work + "/Download/held.zip"};
  folders.Open();
  ExpectFreshFoldersAt(Unique(1));
  EXPECT_TRUE(fs::exists(work + "/Download/held.zip"));
}

TEST_F(WorkingFoldersTest, AFolderSwappedBetweenMakingAndOpeningIsNotUsed) {
  // Someone renames ours away and puts a folder of theirs in its place: what is opened is checked.
  security.AfterCreate = [&](const std::string& path) {
    if (path == work || path == Unique(1) + "/Tools") security.Reports[path] = FakeFolderSecurity::UsersOwn();
  };
  folders.Open();
  ExpectFreshFoldersAt(Unique(2));
}

TEST_F(WorkingFoldersTest, NoSafeFolderAtAllIsAnError) {
  security.AfterCreate = [&](const std::string& path) { security.Reports[path] = FakeFolderSecurity::UsersOwn(); };
  EXPECT_THROW(
      try { folders.Open(); } catch (const EKeltoException& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr(described.TempFolder));
        throw;
      },
      EKeltoException);
  EXPECT_EQ(security.Suffixes, 3);
  EXPECT_TRUE(folders.Folders().DownloadFolder.empty());
}

TEST(WorkingFolders, TheNamesOfOurFoldersAreTheDescribedOneAndItWithAUniqueSuffix) {
  const struct {
    const char* Name;
    bool Ours;
  } cases[] = {
      {"Keltoagent", true},
      {"KELTOAGENT", true},
      {"Keltoagent.0123456789abcdef", true},
      {"keltoagent.0123456789ABCDEF", true},
      {"Keltoagent.0123456789abcde", false},
      {"Keltoagent.0123456789abcdef0", false},
      {"Keltoagent.0123456789abcdeg", false},
      {"Keltoagent-0123456789abcdef", false},
      {"Keltoagent.txt", false},
      {"Keltoagent2", false},
      {"Kelto", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWorkingFolderName(c.Name), c.Ours) << c.Name;

  EXPECT_TRUE(IsRemoveWorkingFoldersSwitch("/RemoveWorkingFolders"));
  EXPECT_FALSE(IsRemoveWorkingFoldersSwitch("/autorun"));
  EXPECT_FALSE(IsRemoveWorkingFoldersSwitch("/removeworkingfolders2"));
}

// Folders an earlier run took under a unique name go at the next run, links as links; what is not ours, and what
// someone still holds, stays.
TEST_F(WorkingFoldersTest, TheNextRunRemovesTheUniqueNameFoldersOfEarlierRuns) {
  const std::string earlier = work + ".00000000000000aa", held = work + ".00000000000000bb";
  const std::string linked = work + ".00000000000000cc", notOurs = work + ".txt";
  const fs::path target = root / "elsewhere";
  Write(target / "precious.txt", "not ours");
  Write(fs::path(earlier) / "Download" / "0.zip", "old package");
  Write(fs::path(held) / "Tools" / "7z.exe", "kept open by someone");
  security.Undeletable = {held + "/Tools/7z.exe"};
  Write(notOurs, "the user's");
  const bool links = MakeLink(target, linked);

  folders.Open();
  ExpectFreshFoldersAt(work);
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_FALSE(fs::exists(fs::symlink_status(linked)));
  EXPECT_TRUE(fs::exists(target / "precious.txt")) << "a link is removed, never followed";
  EXPECT_TRUE(fs::exists(held + "/Tools/7z.exe"));
  EXPECT_TRUE(fs::exists(notOurs));
  if (!links) GTEST_SKIP() << "no symbolic links on this file system";
}

// The uninstaller's removal (the agent with kRemoveWorkingFoldersSwitch): every working folder, the described one
// too, and a junction planted under one of our names as a link.
TEST_F(WorkingFoldersTest, TheUninstallersRemovalTakesEveryWorkingFolderAndNoLinkTarget) {
  const fs::path target = root / "elsewhere";
  Write(target / "precious.txt", "not ours");
  Write(fs::path(work) / "Download" / "0.zip", "package");
  Write(fs::path(Unique(7)) / "Tools" / "7z.exe", "tool");
  const bool links = MakeLink(target, work + ".00000000000000cc");
  Write(fs::path(described.TempFolder) / "other.txt", "the user's");

  EXPECT_TRUE(RemoveWorkingFolders(security, described.TempFolder));
  for (const auto& entry : fs::directory_iterator(described.TempFolder))
    EXPECT_FALSE(IsWorkingFolderName(entry.path().filename().string())) << entry.path();
  EXPECT_TRUE(fs::exists(target / "precious.txt"));
  EXPECT_TRUE(fs::exists(fs::path(described.TempFolder) / "other.txt"));

  security.Undeletable = {Unique(8)};
  Write(fs::path(Unique(8)) / "x", "held");
  EXPECT_FALSE(RemoveWorkingFolders(security, described.TempFolder)) << "something of ours is left";
  if (!links) GTEST_SKIP() << "no symbolic links on this file system";
}

}  // namespace
}  // namespace kelto
