#include "platform/win32/workflow/Win32ExecutableVersion.h"

#include <windows.h>

#include <vector>

namespace kelto::win32 {

std::optional<std::uint32_t> TWin32ExecutableVersion::FileVersion() {
  std::string path = path_;
  if (path.empty()) {
    char own[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, own, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::nullopt;
    path.assign(own, length);
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<char> info(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data())) return std::nullopt;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  if (!VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize) || fixed == nullptr ||
      fixedSize < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  // Major and minor only: release and build do not count.
  return fixed->dwFileVersionMS;
}

}  // namespace kelto::win32
