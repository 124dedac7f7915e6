#include "platform/win32/crashreport/Win32FileAppender.h"

#include <windows.h>

#include "platform/win32/Win32Handle.h"
#include "platform/win32/base/Win32OSError.h"

namespace kelto::win32 {

void TWin32FileAppender::Append(const std::string& path, const std::function<std::string(const TAppendStart&)>& bytes) {
  TUniqueHandle file(
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) RaiseLastOSError();
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) RaiseLastOSError();
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(file.get(), end, nullptr, FILE_END)) RaiseLastOSError();
  const std::string text = bytes({!existed, size.QuadPart > 0});
  DWORD written = 0;
  if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) RaiseLastOSError();
  if (written != text.size()) RaiseLastOSError(ERROR_DISK_FULL);
}

}  // namespace kelto::win32
