#include "platform/win32/devices/Win32StatusBarView.h"

#include <commctrl.h>

namespace kelto::win32 {

TWin32StatusBarView::TWin32StatusBarView(HWND StatusBar, TStatusBarModel& Model)
    : statusBar_(StatusBar), model_(Model) {
  model_.SetView(this);
}

TWin32StatusBarView::~TWin32StatusBarView() {
  model_.SetView(nullptr);
}

void TWin32StatusBarView::SetPanelText(int Panel, const std::string& Text) {
  SendMessageA(statusBar_, SB_SETTEXTA, static_cast<WPARAM>(Panel), reinterpret_cast<LPARAM>(Text.c_str()));
}

}  // namespace kelto::win32
