#include "platform/win32/app/Win32Shell.h"

#include <shellapi.h>

namespace kelto::win32 {

void TWin32Shell::Open(const std::string& target) {
  // The result is not looked at: a browser or program that does not start is the user's to see.
  ShellExecuteA(GetDesktopWindow(), "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

TDialogResult TWin32Shell::MessageBox(const std::string& text, const std::string& caption, TDialogButtons buttons,
                                      TDialogIcon icon, TDialogDefault defaultButton, TDialogModality modality) {
  const UINT type = static_cast<UINT>(buttons) | static_cast<UINT>(icon) | static_cast<UINT>(defaultButton) |
                    static_cast<UINT>(modality);
  const HWND owner = modality == TDialogModality::System ? nullptr : owner_;
  return static_cast<TDialogResult>(::MessageBoxA(owner, text.c_str(), caption.c_str(), type));
}

}  // namespace kelto::win32
