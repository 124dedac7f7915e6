// The administrators-only working folder for real: the security descriptor it is made with, read back; a folder
// someone else made, replaced; a held folder that cannot be renamed; and carried tools checked before they run.
// Wine keeps no security descriptor on files (it maps the DACL to Unix permissions and reads back a made-up one)
// and has no junctions: what it cannot show is checked natively through the port, and only on Windows here.

#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/win32/Win32Handle.h"
#include "platform/win32/base/Win32Utf16.h"
#include "platform/win32/workflow/Win32FileHolder.h"
#include "platform/win32/workflow/Win32FolderSecurity.h"
#include "platform/win32/workflow/Win32ProcessRunner.h"
#include "platform/win32/workflow/Win32ToolResources.h"
#include "ports/KeltoException.h"
#include "support/TestFiles.h"
#include "win/support/TestDevices.h"
#include "workflow/CarriedTools.h"
#include "workflow/WorkingFolders.h"

namespace kelto {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using win32::Wide;

bool OnWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A fresh, empty temporary folder for one test, ending in "\".
std::string FreshTempFolder(const std::string& name) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string folder = std::string(temp) + name + "\\";
  win32::TWin32FolderSecurity security;
  EXPECT_TRUE(RemoveEntry(security, folder.substr(0, folder.size() - 1)));
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

std::string Sddl(const std::string& path) {
  TUniqueSecurityDescriptor descriptor;
  if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr, descriptor.put()) != ERROR_SUCCESS)
    return "unreadable";
  LPWSTR text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor.get(), SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr);
  const TUniqueLocalMemory owned(text);
  return text ? win32::FromWide(text) : "unconvertible";
}

bool MakeFolderWith(const std::string& path, const wchar_t* sddl) {
  TUniqueSecurityDescriptor descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, descriptor.put(), nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  return CreateDirectoryW(Wide(path).c_str(), &attributes) != FALSE;
}

TEST(WorkingFolder, IsMadeInOneStepWithTheAdministratorsOnlyDescriptorAndReadBackThroughItsHandle) {
  const std::string folder = FreshTempFolder("kelto working folder made") + "Keltoagent";
  win32::TWin32FolderSecurity security;
  ASSERT_TRUE(security.CreateProtected(folder));
  EXPECT_FALSE(security.CreateProtected(folder)) << "an existing name is never taken over";
  const std::unique_ptr<TOpenedEntry> opened = security.Open(folder, TOpenFor::Holding);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->FinalPath, folder);
  EXPECT_TRUE(opened->Facts.Directory);
  EXPECT_FALSE(opened->Facts.ReparsePoint);
  EXPECT_TRUE(opened->Facts.LocalWithAcls);
  EXPECT_TRUE(IsAdministratorsOnly(opened->Facts));
  const std::string sddl = Sddl(folder);
  if (!OnWine()) {
    EXPECT_TRUE(opened->Facts.SecurityKept);
    EXPECT_EQ(opened->Facts.Owner, TTrusteeKind::Administrators);
    EXPECT_THAT(sddl, ::testing::StartsWith("O:BAD:P"));
    EXPECT_THAT(sddl, ::testing::EndsWith("(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"));
    return;
  }
  // Wine turns the DACL into Unix permissions: nobody but the owning Unix user keeps any access, where a folder made
  // without a descriptor lets everyone read.
  EXPECT_FALSE(opened->Facts.SecurityKept);
  EXPECT_THAT(sddl, Not(HasSubstr(";WD)")));
  const std::string plain = FreshTempFolder("kelto working folder plain") + "plain";
  CreateDirectoryA(plain.c_str(), nullptr);
  EXPECT_THAT(Sddl(plain), HasSubstr(";WD)"));
}

TEST(WorkingFolder, OwnerAndEntriesAreReadBackAsTheSystemReportsThem) {
  const std::string folder = FreshTempFolder("kelto working folder loose") + "loose";
  ASSERT_TRUE(MakeFolderWith(folder, L"D:(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)"));
  win32::TWin32FolderSecurity security;
  const std::unique_ptr<TOpenedEntry> opened = security.Open(folder, TOpenFor::Holding);
  ASSERT_NE(opened, nullptr);
  const std::vector<TAccessEntry>& entries = opened->Facts.Entries;
  auto has = [&](TTrusteeKind trustee) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const TAccessEntry& e) { return e.Trustee == trustee && e.Allow; });
  };
  EXPECT_TRUE(opened->Facts.DaclPresent);
  EXPECT_FALSE(opened->Facts.DaclProtected);
  EXPECT_TRUE(has(TTrusteeKind::System));
  EXPECT_TRUE(has(TTrusteeKind::Other)) << Sddl(folder);  // Everyone, and under Wine the Unix user too
  EXPECT_NE(opened->Facts.Owner, TTrusteeKind::System);
  if (!OnWine()) {
    EXPECT_FALSE(IsAdministratorsOnly(opened->Facts));
  }
}

TEST(WorkingFolder, AFolderSomeoneElseMadeAtTheNameIsReplacedByOneOfOurOwn) {
  const std::string temp = FreshTempFolder("kelto working folder replaced");
  const std::string work = temp + "Keltoagent";
  ASSERT_TRUE(MakeFolderWith(work, L"D:(A;OICI;FA;;;WD)"));
  CreateDirectoryA((work + "\\Tools").c_str(), nullptr);
  std::ofstream(work + "\\Tools\\7z.exe") << "planted";
  ASSERT_THAT(Sddl(work), HasSubstr(";WD)"));

  const TAgentFolders described{temp, work + "\\Download\\", work + "\\Package\\", work + "\\Tools\\"};
  win32::TWin32FolderSecurity security;
  TWorkingFolders folders(security, described);
  folders.Open();
  EXPECT_EQ(folders.Folders().ToolsFolder, described.ToolsFolder);
  EXPECT_EQ(folders.Folders().DownloadFolder, described.DownloadFolder);
  EXPECT_EQ(test::ReadFile(work + "\\Tools\\7z.exe"), "") << "the planted tool is gone";
  for (const std::string& folder : {work, work + "\\Download", work + "\\Tools"})
    EXPECT_THAT(Sddl(folder), Not(HasSubstr(";WD)"))) << folder;

  // Held for the run: neither the folder nor one inside it can be renamed away or deleted.
  EXPECT_FALSE(MoveFileA(work.c_str(), (temp + "renamed").c_str()));
  EXPECT_FALSE(MoveFileA((work + "\\Tools").c_str(), (temp + "tools renamed").c_str()));
  EXPECT_FALSE(RemoveDirectoryA((work + "\\Download").c_str()));
  // Files inside come and go as the run needs, and a tool can work in a held folder.
  std::ofstream(work + "\\Download\\0.tmp") << "x";
  EXPECT_TRUE(MoveFileA((work + "\\Download\\0.tmp").c_str(), (work + "\\Download\\0.zip").c_str()));
  EXPECT_EQ(win32::TWin32ProcessRunner()
                .RunHidden("%comspec%", "/c echo ran> marker.txt", described.DownloadFolder, 60000, "")
                .Outcome,
            TRunOutcome::Ended);
  EXPECT_THAT(test::ReadFile(described.DownloadFolder + "marker.txt"), ::testing::StartsWith("ran"));
  folders.Close();
  EXPECT_TRUE(MoveFileA(work.c_str(), (temp + "renamed").c_str())) << "let go when the run ends";
}

// A junction to a folder elsewhere; false where the file system has none (Wine answers ERROR_NOT_SUPPORTED).
bool MakeJunction(const std::string& link, const std::string& target) {
  if (!CreateDirectoryA(link.c_str(), nullptr)) return false;
  const TUniqueHandle handle(CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const std::wstring substitute = L"\\??\\" + Wide(target);
  const auto bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  // REPARSE_DATA_BUFFER's mount point form: tag, length, reserved, then four offsets and lengths and the names.
  std::vector<unsigned char> buffer(8 + 8 + bytes + 2 * sizeof(wchar_t));
  auto put16 = [&](size_t at, USHORT value) { memcpy(buffer.data() + at, &value, sizeof value); };
  const ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
  memcpy(buffer.data(), &tag, sizeof tag);
  put16(4, static_cast<USHORT>(buffer.size() - 8));
  put16(8, 0);
  put16(10, bytes);
  put16(12, static_cast<USHORT>(bytes + sizeof(wchar_t)));
  put16(14, 0);
  memcpy(buffer.data() + 16, substitute.data(), bytes);
  DWORD returned = 0;
  if (handle && DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                nullptr, 0, &returned, nullptr))
    return true;
  RemoveDirectoryA(link.c_str());
  return false;
}

TEST(WorkingFolder, AJunctionAtTheNameIsRemovedAsALinkAndWhatItLeadsToStays) {
  const std::string temp = FreshTempFolder("kelto working folder junction");
  const std::string target = temp + "elsewhere";
  CreateDirectoryA(target.c_str(), nullptr);
  std::ofstream(target + "\\precious.txt") << "not ours";
  const std::string work = temp + "Keltoagent";
  if (!MakeJunction(work, target)) GTEST_SKIP() << "no junctions here (Wine): checked natively through the port";

  win32::TWin32FolderSecurity security;
  const std::unique_ptr<TOpenedEntry> link = security.Open(work, TOpenFor::Holding);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->Facts.ReparsePoint);
  EXPECT_FALSE(IsAdministratorsOnly(link->Facts));
  TWorkingFolders folders(security, {temp, work + "\\Download\\", work + "\\Package\\", work + "\\Tools\\"});
  folders.Open();
  EXPECT_EQ(test::ReadFile(target + "\\precious.txt"), "not ours");
  EXPECT_EQ(GetFileAttributesA((work + "\\Download").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}

TEST(WorkingFolder, ACarriedToolIsCheckedAndHeldRightBeforeItRuns) {
  const std::string tools = FreshTempFolder("kelto working folder tools");
  win32::TWin32ToolResources resources;
  win32::TWin32FileHolder files;
  TCarriedTools carried(resources, files, "DEVCON64");
  carried.Write(tools);
  {
    // Held and checked, the archiver still starts, loads its library and unpacks.
    const auto held = carried.HoldChecked(tools, TCarriedTool::SevenZip);
    EXPECT_EQ(held.size(), 2u);
    EXPECT_FALSE(TUniqueHandle(CreateFileA((tools + "7z.dll").c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, 0, nullptr)))
        << "changed while held";
    EXPECT_FALSE(MoveFileA((tools + "7z.exe").c_str(), (tools + "other.exe").c_str()));
    win32::TWin32ProcessRunner runner;
    EXPECT_EQ(
        runner
            .RunHidden(tools + "7z.exe", "x \"" + test::WindowsPath(KELTO_TEST_ZIP) + "\" -y -o\"" + tools + "out\\\"",
                       tools, 60000, "")
            .Outcome,
        TRunOutcome::Ended);
    EXPECT_NE(GetFileAttributesA((tools + "out\\drivers\\kelto_zip.inf").c_str()), INVALID_FILE_ATTRIBUTES);
  }
  // Changed on disk after it was written: refused.
  std::ofstream(tools + "devcon.exe", std::ios::app) << "!";
  EXPECT_THROW(carried.HoldChecked(tools, TCarriedTool::Devcon), EKeltoException);
  EXPECT_EQ(carried.HoldChecked(tools, TCarriedTool::SevenZip).size(), 2u);
}

}  // namespace
}  // namespace kelto
