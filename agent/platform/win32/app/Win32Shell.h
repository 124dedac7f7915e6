#pragma once

#include <windows.h>

#include "ports/Shell.h"

namespace kelto::win32 {

// The shell's "open" verb and message boxes. Application-modal boxes are owned by the main window once it exists.
class TWin32Shell : public IShell {
 public:
  void SetOwner(HWND owner) { owner_ = owner; }
  void Open(const std::string& target) override;
  TDialogResult MessageBox(const std::string& text, const std::string& caption, TDialogButtons buttons,
                           TDialogIcon icon, TDialogDefault defaultButton = TDialogDefault::First,
                           TDialogModality modality = TDialogModality::Application) override;

 private:
  HWND owner_ = nullptr;
};

}  // namespace kelto::win32
