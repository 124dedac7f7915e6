/*
 * Checks that an exception escaping every handler still shows the crash dialog before the process
 * ends. In the death-test child, the driver writes the details text to a temporary file, and the
 * parent reads that file back after the child dies.
 */
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "win/support/DialogDriver.h"
#include "ports/KeltoException.h"

namespace kelto {
namespace {

using ::testing::HasSubstr;

// Both the dying child and the parent use this path.
std::string ReportFile() {
  char folder[MAX_PATH] = {};
  GetTempPathA(sizeof folder, folder);
  return std::string(folder) + "kelto-crash-escaped.txt";
}

[[gnu::noinline]] void RunUpdateCommand() {
  throw EKeltoException("Escaped every handler");
}

// An exception that no handler catches ends the process, but only after its crash report has been shown.
void LetAnExceptionEscape() noexcept {
  // Static, so the driver lives on while the process terminates.
  static test::TDialogDriver driver([](HWND dialog) {
    std::ofstream(ReportFile(), std::ios::binary) << test::TextOf(GetDlgItem(dialog, win32::kDetailsMemoId));
    test::Click(dialog, IDOK);
  });
  // Throwing out of a noexcept function calls std::terminate.
  RunUpdateCommand();
}

TEST(CrashDialogDeathTest, ExceptionThatEscapesEveryHandlerIsReportedBeforeTheEnd) {
  test::TWatchdog watchdog(90000);
  // The threadsafe style runs the child by re-executing the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Removes any stale file, so a leftover report cannot pass the test.
  DeleteFileA(ReportFile().c_str());
  // The empty pattern accepts any output from the dying child.
  EXPECT_DEATH(LetAnExceptionEscape(), "");
  std::ifstream in(ReportFile(), std::ios::binary);
  const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(report, HasSubstr("\r\nException message: Escaped every handler.\r\n"));
  EXPECT_THAT(report, HasSubstr("::RunUpdateCommand() (Line "));
  in.close();
  DeleteFileA(ReportFile().c_str());
}

}  // namespace
}  // namespace kelto
