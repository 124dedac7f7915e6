#pragma once

#include "platform/win32/app/Win32MainWindow.h"
#include "ports/ProgressView.h"

namespace kelto::win32 {

// The main window's two progress bars and the tray hint, as the download and the installation show progress.
class TWin32ProgressView final : public IProgressView {
 public:
  explicit TWin32ProgressView(TWin32MainWindow& window) : window_(window) {}
  void ShowProgressBar(TProgressBarId bar, std::int32_t position, std::int32_t maximum) override;
  void SetProgressBarsVisible(bool visible) override;
  void SetTrayHint(const std::string& hint) override;

 private:
  TWin32MainWindow& window_;
};

}  // namespace kelto::win32
