/*
 * Builds a temporary directory of real archives with libarchive and checks what Catalogue::load
 * keeps. It keeps only packages that open and contain at least one INF, records every INF inside
 * them, and indexes their hardware ids for lookup. Each skipped file is reported through the
 * message callback. A second test pins the percent-encoding of package paths used in URLs.
 */
#include "catalogue/Catalogue.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace kelto::service;

namespace {

// Writes an archive with libarchive in the given format (ARCHIVE_FORMAT_7ZIP, ARCHIVE_FORMAT_ZIP).
void writeArchive(const std::filesystem::path& file, int format,
                  const std::vector<std::pair<std::string, std::string>>& entries) {
  archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format(a, format), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const auto& [name, content] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// A minimal INF with one manufacturer and one model. Its single hardware id is the one looked up
// below, and both INF copies in cam.7z carry it.
const char* const kInf =
    "[Version]\nDriverVer=02/03/2011,1.0.0.0\n[Manufacturer]\nM=Models\n[Models]\nD=I,USB\\VID_1&PID_2\n";

TEST(Catalogue, LoadsEveryInfOfEveryReadablePackageAndSkipsTheRest) {
  const auto dir = std::filesystem::temp_directory_path() / ("kelto-catalogue-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "usb");
  // Two INFs whose extensions differ in case, plus a non-INF entry. infs() is expected to hold two
  // entries, so both .inf and .INF count.
  writeArchive(dir / "usb" / "cam.7z", ARCHIVE_FORMAT_7ZIP,
               {{"x86/cam.inf", kInf}, {"x86/cam.sys", "bin"}, {"x64/CAM.INF", kInf}});
  writeArchive(dir / "readme.zip", ARCHIVE_FORMAT_ZIP, {{"readme.txt", "no driver here"}});
  // A cabinet-named file without valid cabinet content must be skipped with a message rather than
  // abort the load. notes.txt has no archive extension and shows up neither as a package nor among
  // the expected messages.
  std::ofstream(dir / "broken.cab") << "MSCF but not really";
  std::ofstream(dir / "notes.txt") << "ignored";

  std::vector<std::string> messages;
  const Catalogue catalogue = Catalogue::load(dir, [&](const std::string& m) { messages.push_back(m); });
  ASSERT_EQ(catalogue.packages().size(), 1u);
  EXPECT_EQ(catalogue.packages()[0].relativePath, "usb/cam.7z");
  EXPECT_EQ(catalogue.packages()[0].urlPath, "/packages/usb/cam.7z");
  EXPECT_EQ(catalogue.packages()[0].size, std::filesystem::file_size(dir / "usb" / "cam.7z"));
  ASSERT_EQ(catalogue.infs().size(), 2u);
  // INFs are kept in the order of the archive's entries, so the upper-case x64 entry comes second.
  EXPECT_EQ(catalogue.infs()[1].pathInPackage, "x64/CAM.INF");
  const auto* hits = catalogue.lookup("USB\\VID_1&PID_2");
  ASSERT_NE(hits, nullptr);
  // Both INFs list the same id, so lookup yields one hit per INF, not one per package.
  EXPECT_EQ(hits->size(), 2u);
  EXPECT_EQ(catalogue.packageByUrlPath("/packages/usb/cam.7z"), &catalogue.packages()[0]);
  // Paths are not normalised: a '..' detour to the same file does not find the package, only the
  // exact urlPath string does.
  EXPECT_EQ(catalogue.packageByUrlPath("/packages/usb/../usb/cam.7z"), nullptr);

  const auto mentions = [&](const std::string& text) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(mentions("skipping broken.cab"));
  EXPECT_TRUE(mentions("skipping readme.zip: no INF file inside"));
  std::filesystem::remove_all(dir);
}

TEST(Catalogue, EncodesPackagePathsForUrls) {
  // Spaces, '#' and parentheses become %XX with upper-case hex digits, while '/' separators and
  // the dot stay as written.
  EXPECT_EQ(encodeUrlPath("Vendor A/drv #1 (x64).zip"), "Vendor%20A/drv%20%231%20%28x64%29.zip");
}

}  // namespace
