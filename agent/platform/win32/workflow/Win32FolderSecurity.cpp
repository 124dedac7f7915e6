#include "platform/win32/workflow/Win32FolderSecurity.h"

#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include "platform/win32/Win32Handle.h"
#include "platform/win32/base/Win32Utf16.h"
#include "ports/KeltoException.h"

namespace kelto::win32 {
namespace {

// Owner Administrators; a protected DACL granting Administrators and SYSTEM full control, inherited by all below.
constexpr wchar_t kAdministratorsOnly[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// Wine maps access lists to Unix modes and reads back a made-up descriptor: owner and DACL say nothing there.
bool PlatformKeepsSecurity() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return !ntdll || !GetProcAddress(ntdll, "wine_get_version");
}

TTrusteeKind TrusteeOf(PSID sid) {
  if (sid && IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return TTrusteeKind::Administrators;
  if (sid && IsWellKnownSid(sid, WinLocalSystemSid)) return TTrusteeKind::System;
  return TTrusteeKind::Other;
}

std::vector<TAccessEntry> EntriesOf(PACL dacl) {
  std::vector<TAccessEntry> entries;
  ACL_SIZE_INFORMATION size{};
  if (!dacl || !GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) return entries;
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    TAccessEntry entry;
    entry.Inherited = (header->AceFlags & INHERITED_ACE) != 0;
    // Allowed and denied entries share their layout; any other kind stays a non-allowing entry of nobody we know.
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
      entry.Allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
      entry.Rights = ace->Mask;
      entry.Trustee = TrusteeOf(&ace->SidStart);
    }
    entries.push_back(entry);
  }
  return entries;
}

// "\\?\C:\..." becomes "C:\..."; a network path ("\\?\UNC\...") stays as it is and counts as not local.
std::wstring FinalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length);
  }
  if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() >= 6 && path[5] == L':') path.erase(0, 4);
  return path;
}

class TWin32OpenedEntry final : public TOpenedEntry {
 public:
  explicit TWin32OpenedEntry(TUniqueHandle handle) : handle_(std::move(handle)) {}

  std::vector<std::string> Children() override {
    std::vector<std::string> children;
    // Children are named by the resolved path only; without it nothing inside is touched.
    if (FinalPath.empty()) return children;
    alignas(8) unsigned char buffer[16384];
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
         GetFileInformationByHandleEx(handle_.get(), kind, buffer, sizeof buffer); kind = FileIdBothDirectoryInfo) {
      for (const unsigned char* at = buffer;;) {
        const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
        const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") children.push_back(FinalPath + "\\" + FromWide(name));
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
    }
    return children;
  }

  bool Delete() override {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
  }

 private:
  TUniqueHandle handle_;
};

TFolderFacts FactsOf(HANDLE handle, const std::wstring& finalPath) {
  TFolderFacts facts;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    facts.Directory = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.ReparsePoint = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
  DWORD volumeFlags = 0;
  facts.LocalWithAcls = !finalPath.empty() && finalPath.rfind(L"\\\\", 0) != 0 &&
                        GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0) &&
                        (volumeFlags & FILE_PERSISTENT_ACLS);
  facts.SecurityKept = PlatformKeepsSecurity();

  PSID owner = nullptr;
  PACL dacl = nullptr;
  TUniqueSecurityDescriptor descriptor;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, descriptor.put()) != ERROR_SUCCESS)
    return facts;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor.get(), &control, &revision);
  facts.Owner = TrusteeOf(owner);
  facts.DaclPresent = dacl != nullptr;
  facts.DaclProtected = (control & SE_DACL_PROTECTED) != 0;
  facts.Entries = EntriesOf(dacl);
  return facts;
}

}  // namespace

bool TWin32FolderSecurity::Exists(const std::string& Path) {
  // Without following a link at the end: a dangling link exists too.
  return GetFileAttributesW(Wide(Path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::unique_ptr<TOpenedEntry> TWin32FolderSecurity::Open(const std::string& Path, TOpenFor Purpose) {
  // No FILE_SHARE_DELETE: while this handle lives, nobody can rename, replace or delete the entry. DELETE access only
  // to remove it: held with it, a folder could not even be a tool's working folder (that open shares no deleting).
  const DWORD access =
      READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | (Purpose == TOpenFor::Removing ? DELETE : 0);
  TUniqueHandle handle(CreateFileW(Wide(Path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return nullptr;
  const std::wstring finalPath = FinalPathOf(handle.get());
  TFolderFacts facts = FactsOf(handle.get(), finalPath);
  auto entry = std::make_unique<TWin32OpenedEntry>(std::move(handle));
  entry->Facts = std::move(facts);
  entry->FinalPath = FromWide(finalPath);
  return entry;
}

bool TWin32FolderSecurity::CreateProtected(const std::string& Path) {
  TUniqueSecurityDescriptor descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1, descriptor.put(),
                                                            nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  return CreateDirectoryW(Wide(Path).c_str(), &attributes) != FALSE;
}

std::string TWin32FolderSecurity::UniqueSuffix() {
  unsigned char random[8] = {};
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw EKeltoException("Unable to make a unique folder name");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (const unsigned char byte : random) {
    suffix += kHex[byte >> 4];
    suffix += kHex[byte & 15];
  }
  return suffix;
}

}  // namespace kelto::win32
