#pragma once

#include <windows.h>

#include "devices/DeviceTreeStatusBar.h"

namespace kelto::win32 {

// Mirrors the status bar model's panels into a real status bar control.
class TWin32StatusBarView : public IStatusBarView {
 public:
  TWin32StatusBarView(HWND StatusBar, TStatusBarModel& Model);
  ~TWin32StatusBarView() override;
  TWin32StatusBarView(const TWin32StatusBarView&) = delete;
  TWin32StatusBarView& operator=(const TWin32StatusBarView&) = delete;

  void SetPanelText(int Panel, const std::string& Text) override;

 private:
  HWND statusBar_;
  TStatusBarModel& model_;
};

}  // namespace kelto::win32
