#include "platform/win32/crashreport/Win32Clipboard.h"

#include <cstring>

namespace kelto::win32 {

void TWin32Clipboard::SetText(const std::string& text) {
  if (!OpenClipboard(owner_)) return;
  EmptyClipboard();
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1)) {
    std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    // The clipboard owns the memory once it has taken it.
    if (!SetClipboardData(CF_TEXT, memory)) GlobalFree(memory);
  }
  CloseClipboard();
}

}  // namespace kelto::win32
