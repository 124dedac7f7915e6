#include "platform/win32/app/Win32Process.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ports/FileSystem.h"
#include "platform/win32/Win32Handle.h"
#include "platform/win32/base/Win32OSError.h"
#include "platform/win32/base/Win32Utf16.h"

// The port names its operations as the agent does; the header's ANSI/wide macros must not rename them.
#undef DeleteFile

namespace kelto::win32 {

namespace {

TUniqueEvent InstanceEvent;

}  // namespace

bool AlreadyRunning() {
  // reset keeps the last error, which tells whether another instance made the event.
  InstanceEvent.reset(CreateEventA(nullptr, FALSE, FALSE, "Keltoagent"));
  return GetLastError() == ERROR_ALREADY_EXISTS;
}

void ReleaseInstanceGuard() {
  InstanceEvent.reset();
}

std::string TWin32Process::ExeName() const {
  // The folder may be deeper than MAX_PATH: the buffer grows until the whole name fits.
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return FromWide({path.data(), length});
    path.resize(path.size() * 2);
  }
}

std::string TWin32Process::ParamStr(int index) const {
  return index >= 1 && index < __argc ? std::string(__argv[index]) : std::string();
}

std::string TWin32Process::TempPath() const {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, path);
  return length <= MAX_PATH ? FromWide({path, length}) : std::string();
}

std::string TWin32Process::CreateGuidText() {
  GUID guid{};
  const HRESULT result = CoCreateGuid(&guid);
  if (FAILED(result)) RaiseLastOSError(static_cast<std::uint32_t>(result));
  char text[39];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

bool TWin32Process::FileExists(const std::string& path) const {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool TWin32Process::DeleteFile(const std::string& path) {
  return DeleteFileAt(path);
}

bool TWin32Process::RenameFile(const std::string& from, const std::string& to) {
  return MoveFileTo(from, to);
}

void TWin32Process::Sleep(unsigned milliseconds) {
  ::Sleep(milliseconds);
}

void TWin32Process::ReleaseInstanceGuard() {
  win32::ReleaseInstanceGuard();
}

}  // namespace kelto::win32
