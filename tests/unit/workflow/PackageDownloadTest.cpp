#include "workflow/PackageDownload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestVerifier.h"
#include "fakes/FakeWorkflowPorts.h"
#include "ports/KeltoException.h"
#include "workflow/FileSignature.h"

namespace kelto {
namespace {

using namespace fakes;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

TEST(FileSignature, FirstTwoBytesChooseTheExtension) {
  const struct {
    std::string Bytes;
    const char* Ext;
  } cases[] = {
      {"MZ\x90", ".exe"},     {"\xD0\xCF\x11\xE0", ".msi"},
      {"PK\x03\x04", ".zip"}, {"Rar!", ".rar"},
      {"MSCF", ".cab"},       {"Rb", ".unk"},
      {"pk", ".unk"},         {"mz", ".unk"},
      {"", ".unk"},           {"M", ".unk"},
      {"P", ".unk"},          {std::string("\0\0", 2), ".unk"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExtFromSignature(c.Bytes), c.Ext) << c.Bytes;
}

TEST(ProgressBar, ClampsAndRoundsHalvesToEven) {
  TProgressBar bar;
  bar.SetMax(200);
  bar.SetPosition(250);
  EXPECT_EQ(bar.Position(), 200);
  EXPECT_EQ(bar.Percent(), 100);
  bar.SetPosition(-3);
  EXPECT_EQ(bar.Position(), 0);
  bar.SetMax(8);
  bar.SetPosition(1);  // 12.5
  EXPECT_EQ(bar.Percent(), 12);
  bar.SetPosition(3);  // 37.5
  EXPECT_EQ(bar.Percent(), 38);
  bar.SetMax(0);  // nothing to measure against
  bar.SetPosition(50);
  EXPECT_EQ(bar.Position(), 0);
  EXPECT_EQ(bar.Percent(), 0);
}

class PackageDownloadTest : public ::testing::Test {
 protected:
  PackageDownloadTest() {
    root = fs::temp_directory_path() /
           ("kelto-download-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    folders.DownloadFolder = (root / "Keltoagent" / "Download").string() + "/";
    folders.ToolsFolder = (root / "Keltoagent" / "Tools").string() + "/";
    service.SetWorkHandler([this](TWorkMode mode, std::int64_t count) { download.IdHTTPWork(mode, count); });
  }
  ~PackageDownloadTest() override { fs::remove_all(root); }

  static TPackage Package(std::string url, std::int32_t size) {
    TPackage package;
    package.Url = std::move(url);
    package.Size = size;
    return package;
  }
  TPackageList Selection(std::initializer_list<TPackage> packages) {
    TPackageList list(packages);
    state.FTotalSize = 0;
    for (const TPackage& package : list) state.FTotalSize += package.Size;
    return list;
  }
  std::string FileAt(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root;
  TAgentState state;
  TAgentFolders folders;
  FakeService service;
  FakeStatus status;
  FakeProgressView view;
  TProgressBars bars{view};
  FakeTools tools;
  FakeInstallation installation;
  TestVerifier noPackageKey{std::string()};
  TestFileHolder files;
  TPackageDownload download{state, folders,    service,      status,       bars,
                            tools, "DEVCON64", installation, noPackageKey, files};
};

TEST_F(PackageDownloadTest, FetchesNamesAndHandsOnEveryPackage) {
  const std::string signatures[] = {"MZ", "\xD0\xCF", "PK", "Ra", "MS", "Rb", "pk", "", "M"};
  const char* expected[] = {".exe", ".msi", ".zip", ".rar", ".cab", ".unk", ".unk", ".unk", ".unk"};
  TPackageList list;
  for (size_t i = 0; i < std::size(signatures); ++i) {
    const std::string url = "http://files.test/" + std::to_string(i);
    service.Files[url] = signatures[i] + (signatures[i].size() == 2 ? std::string("-body") : std::string());
    list.push_back(Package(url, 10));
  }
  state.FTotalSize = 90;
  bool downloadingDuringInstall = true;
  installation.During = [&] {
    downloadingDuringInstall = state.FDownloading;
    EXPECT_TRUE(view.Visible);
  };
  download.DownloadPackages(list);

  ASSERT_EQ(installation.Received.size(), 1u);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].FileExt, expected[i]) << i;
    EXPECT_EQ(installation.Received[0][i].FileExt, expected[i]);
    const std::string final = folders.DownloadFolder + std::to_string(i) + expected[i];
    EXPECT_EQ(FileAt(final), service.Files[list[i].Url]);
    EXPECT_FALSE(fs::exists(folders.DownloadFolder + std::to_string(i) + ".tmp"));
  }
  EXPECT_FALSE(downloadingDuringInstall);
  EXPECT_FALSE(state.FDownloading);
  EXPECT_FALSE(view.Visible);
  EXPECT_EQ(state.FTotalSize, 90);
  EXPECT_EQ(status.Messages.front(), "Downloading files...|2000|2");
  EXPECT_EQ(FileAt(folders.ToolsFolder + "7z.exe"), "7z console");
  EXPECT_EQ(FileAt(folders.ToolsFolder + "7z.dll"), "7z library");
  EXPECT_EQ(FileAt(folders.ToolsFolder + "devcon.exe"), "devcon x64");
}

TEST_F(PackageDownloadTest, ToolsAreRewrittenAndAnOlderFileOfTheSameIndexIsReplaced) {
  fs::create_directories(folders.ToolsFolder);
  std::ofstream(folders.ToolsFolder + "devcon.exe") << "an old and much longer devcon";
  std::ofstream(folders.DownloadFolder + "0.zip") << "old";
  service.Files["u"] = "PK new";
  TPackageList list = Selection({Package("u", 6)});
  download.DownloadPackages(list);
  EXPECT_EQ(FileAt(folders.ToolsFolder + "devcon.exe"), "devcon x64");
  EXPECT_EQ(FileAt(folders.DownloadFolder + "0.zip"), "PK new");
}

TEST_F(PackageDownloadTest, HintShowsBothPercentages) {
  // Two 200-byte packages: 40 bytes of the first, then 100 bytes of the second.
  TPackageList list = Selection({Package("a", 200), Package("b", 200)});
  service.Files["a"] = "PK" + std::string(198, 'a');
  service.Files["b"] = "PK" + std::string(198, 'b');
  std::vector<std::string> hints;
  service.DuringTransfer = [&](const std::string& address) {
    download.IdHTTPWork(TWorkMode::Read, address == "a" ? 40 : 100);
    hints.push_back(view.Hints.back());
  };
  download.DownloadPackages(list);
  EXPECT_THAT(hints, ElementsAre("Downloading... current: 20% / all: 10%", "Downloading... current: 50% / all: 75%"));
  EXPECT_EQ(view.Hints.back(), "Downloading... current: 100% / all: 100%");
}

TEST_F(PackageDownloadTest, MoreBytesThanTheStatedSizeShowAtMostOneHundred) {
  TPackageList list = Selection({Package("a", 10), Package("b", 10)});
  service.Files["a"] = "PK" + std::string(998, 'x');
  service.Files["b"] = "PK";
  service.DuringTransfer = [&](const std::string& address) {
    if (address == "a") download.IdHTTPWork(TWorkMode::Read, 900);
  };
  download.DownloadPackages(list);
  EXPECT_EQ(view.Hints.front(), "Downloading... current: 100% / all: 100%");
  for (const auto& [bar, value] : view.Bars) EXPECT_LE(value.first, value.second);
}

TEST_F(PackageDownloadTest, ProgressOutsideTheDownloadLeavesTheHint) {
  download.IdHTTPWork(TWorkMode::Write, 500);
  EXPECT_TRUE(view.Hints.empty());
  EXPECT_FALSE(view.Visible);
}

TEST_F(PackageDownloadTest, ExitDuringTheSecondOfThreeFetches) {
  TPackageList list = Selection({Package("a", 1), Package("b", 1), Package("c", 1)});
  service.Files = {{"a", "PK-a"}, {"b", "MZ-b"}, {"c", "MS-c"}};
  service.DuringTransfer = [&](const std::string& address) {
    if (address == "b") state.FTerminating = true;
  };
  download.DownloadPackages(list);
  EXPECT_THAT(service.Fetched, ElementsAre("a", "b"));
  EXPECT_TRUE(fs::exists(folders.DownloadFolder + "0.zip"));
  EXPECT_EQ(FileAt(folders.DownloadFolder + "1.tmp"), "MZ-b");
  EXPECT_FALSE(fs::exists(folders.DownloadFolder + "1.exe"));
  EXPECT_TRUE(installation.Received.empty());
  EXPECT_FALSE(state.FDownloading);
  EXPECT_FALSE(view.Visible);
  EXPECT_EQ(view.Shows, 1);
}

TEST_F(PackageDownloadTest, AFileThatCannotBeCreatedEndsTheDownloadCleanly) {
  fs::create_directories(folders.DownloadFolder + "0.tmp");  // a folder where the file should go
  TPackageList list = Selection({Package("a", 1)});
  EXPECT_THROW(download.DownloadPackages(list), EKeltoException);
  EXPECT_FALSE(state.FDownloading);
  EXPECT_FALSE(view.Visible);
  EXPECT_TRUE(installation.Received.empty());
}

TEST_F(PackageDownloadTest, BarsAreHiddenAlsoWhenTheInstallationFails) {
  TPackageList list = Selection({Package("a", 1)});
  installation.During = [] { throw EKeltoException("installation failed"); };
  EXPECT_THROW(download.DownloadPackages(list), EKeltoException);
  EXPECT_FALSE(view.Visible);
}

TEST(CarriedTools, DevconFollowsTheSystemNotTheAgent) {
  EXPECT_EQ(DevconResourceName(true, false), "DEVCON64");
  EXPECT_EQ(DevconResourceName(false, true), "DEVCON64");
  EXPECT_EQ(DevconResourceName(false, false), "DEVCON32");
}

}  // namespace
}  // namespace kelto
