#include "platform/win32/app/Win32Shell.h"

#include <shellapi.h>

#include "platform/win32/app/Win32DesktopShell.h"
#include "platform/win32/base/Win32Utf16.h"

namespace kelto::win32 {

namespace {

// "scheme://...": a page for the browser, not a file or program of the machine.
bool IsAddress(const std::string& target) {
  const size_t separator = target.find("://");
  if (separator == std::string::npos || separator < 2) return false;
  for (size_t i = 0; i < separator; ++i) {
    const char c = target[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

UINT MessageBoxStyle(TDialogButtons buttons, TDialogIcon icon, TDialogDefault defaultButton, TDialogModality modality) {
  // The main window is hidden: a box it owned would get no taskbar button and could sit behind the browser. So
  // no owner, every window of the agent's thread disabled meanwhile (task-modal), and the box in front.
  const UINT scope = modality == TDialogModality::System ? MB_SYSTEMMODAL : MB_TASKMODAL;
  return static_cast<UINT>(buttons) | static_cast<UINT>(icon) | static_cast<UINT>(defaultButton) | scope |
         MB_SETFOREGROUND | MB_TOPMOST;
}

}  // namespace

void TWin32Shell::Open(const std::string& target) {
  const std::wstring wide = Wide(target);
  // The browser must not inherit the agent's administrator rights, so pages go through the desktop's own shell.
  // A program (the agent's own executable after a restart or a self-update) starts from here and stays elevated.
  if (IsAddress(target) && OpenThroughDesktopShell(wide)) return;
  // The result is not looked at: a browser or program that does not start is the user's to see.
  ShellExecuteW(GetDesktopWindow(), L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

TDialogResult TWin32Shell::MessageBox(const std::string& text, const std::string& caption, TDialogButtons buttons,
                                      TDialogIcon icon, TDialogDefault defaultButton, TDialogModality modality) {
  return static_cast<TDialogResult>(
      ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), MessageBoxStyle(buttons, icon, defaultButton, modality)));
}

}  // namespace kelto::win32
