#include "platform/win32/base/Win32OSError.h"

#include <windows.h>

#include "ports/OSError.h"

namespace kelto::win32 {

std::string SystemErrorMessage(std::uint32_t code) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
  return OSErrorMessage(code, std::string_view(text, length));
}

void RaiseLastOSError(std::uint32_t code) {
  throw EOSError(code, SystemErrorMessage(code));
}

void RaiseLastOSError() {
  RaiseLastOSError(GetLastError());
}

}  // namespace kelto::win32
