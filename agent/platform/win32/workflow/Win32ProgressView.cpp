#include "platform/win32/workflow/Win32ProgressView.h"

#include <commctrl.h>

namespace kelto::win32 {

void TWin32ProgressView::ShowProgressBar(TProgressBarId bar, std::int32_t position, std::int32_t maximum) {
  HWND control =
      window_.Control(bar == TProgressBarId::Current ? TMainControl::ProgressBar : TMainControl::TotalProgressBar);
  SendMessageA(control, PBM_SETRANGE32, 0, maximum);
  SendMessageA(control, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void TWin32ProgressView::SetProgressBarsVisible(bool visible) {
  for (TMainControl bar : {TMainControl::ProgressBar, TMainControl::TotalProgressBar}) {
    HWND control = window_.Control(bar);
    // The bars lie over the update picture; shown, they are drawn above it.
    if (visible) SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE);
  }
}

void TWin32ProgressView::SetTrayHint(const std::string& hint) {
  window_.Tray().SetHint(hint);
}

}  // namespace kelto::win32
