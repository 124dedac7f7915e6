// The version resource of an executable that lies deeper than MAX_PATH: the agent would otherwise send version -1
// and never be offered an update.

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/win32/base/Win32Utf16.h"
#include "platform/win32/workflow/Win32ExecutableVersion.h"
#include "win/app/WineSupport.h"

namespace kelto {
namespace {

TEST(Win32ExecutableVersion, ReadsAnExecutableDeeperThanMaxPath) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = L"\\\\?\\" + std::wstring(temp) + L"Kelto l\u00E4nger Pfad";
  CreateDirectoryW(folder.c_str(), nullptr);
  while (folder.size() < MAX_PATH + 20) {
    folder += L"\\" + std::wstring(40, L'd');
    CreateDirectoryW(folder.c_str(), nullptr);
  }
  const std::wstring copy = folder + L"\\KeltoAgent.exe";
  ASSERT_TRUE(CopyFileW(win32::Wide(wintest::AgentExe()).c_str(), copy.c_str(), FALSE)) << GetLastError();

  const std::string path = win32::FromWide(copy.substr(4));  // as the agent names itself: no "\\?\"
  ASSERT_GT(path.size(), static_cast<size_t>(MAX_PATH));
  EXPECT_EQ(win32::TWin32ExecutableVersion(path).FileVersion(), (TFileVersion{1, 0, 13, 157}));
  DeleteFileW(copy.c_str());
}

}  // namespace
}  // namespace kelto
