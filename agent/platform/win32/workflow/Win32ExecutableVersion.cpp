#include "platform/win32/workflow/Win32ExecutableVersion.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/win32/base/Win32Utf16.h"

namespace kelto::win32 {

namespace {

std::optional<TFileVersion> FixedFileVersion(std::vector<char>& block) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) || fixed == nullptr ||
      fixedSize < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != VS_FFI_SIGNATURE)
    return std::nullopt;
  return TFileVersion{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                      LOWORD(fixed->dwFileVersionLS)};
}

// The running executable's own resource, read from memory: no path is involved, so a folder deeper than MAX_PATH
// cannot hide it. VerQueryValue may write into the block, so it gets a copy.
std::vector<char> OwnVersionBlock() {
  const HMODULE self = GetModuleHandleW(nullptr);
  const HRSRC resource = FindResourceW(self, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));  // RT_VERSION
  const HGLOBAL loaded = resource ? LoadResource(self, resource) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return {};
  const DWORD size = SizeofResource(self, resource);
  std::vector<char> block(size * 2);  // room for what VerQueryValue adds, as GetFileVersionInfo leaves it
  std::memcpy(block.data(), data, size);
  return block;
}

std::vector<char> FileVersionBlock(const std::string& path) {
  std::wstring wide = Wide(path);
  // A drive path deeper than MAX_PATH is opened in its long form.
  if (wide.size() >= MAX_PATH && wide.size() > 2 && wide[1] == L':') wide = L"\\\\?\\" + wide;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, block.data())) return {};
  return block;
}

}  // namespace

std::optional<TFileVersion> TWin32ExecutableVersion::FileVersion() {
  std::vector<char> block = path_.empty() ? OwnVersionBlock() : FileVersionBlock(path_);
  if (block.empty()) return std::nullopt;
  return FixedFileVersion(block);
}

}  // namespace kelto::win32
