#pragma once

#include <string>

#include "ports/Shell.h"
#include "ports/TrayView.h"

namespace kelto {

// The balloon title of a status kind: 0 "About...", 1 "Error", 2 "Information", 3 "Warning", else empty.
std::string StatusTitle(unsigned char kind);

// A balloon with the information icon for Delay milliseconds (replacing one still shown), nothing when
// the tray cannot show it; kinds other than 0 also set the tray hint.
void ShowStatusMessage(ITrayView& tray, const std::string& text, int delay, unsigned char kind);

// The status notification on the tray icon, for the subsystems that report their stages.
class TTrayStatus : public IStatus {
 public:
  explicit TTrayStatus(ITrayView& tray) : tray_(tray) {}
  void StatusMessage(const std::string& Text, int Delay, unsigned char Kind) override {
    ShowStatusMessage(tray_, Text, Delay, Kind);
  }

 private:
  ITrayView& tray_;
};

}  // namespace kelto
