#pragma once

#include <windows.h>

#include "ports/Shell.h"

namespace kelto::win32 {

// Pages (addresses) open through the desktop's unelevated shell where there is one, files and programs from the
// agent itself; message boxes stand in front with a taskbar button of their own.
class TWin32Shell : public IShell {
 public:
  void Open(const std::string& target) override;
  TDialogResult MessageBox(const std::string& text, const std::string& caption, TDialogButtons buttons,
                           TDialogIcon icon, TDialogDefault defaultButton = TDialogDefault::First,
                           TDialogModality modality = TDialogModality::Application) override;
};

}  // namespace kelto::win32
