#include "app/StatusMessage.h"

#include <algorithm>

namespace kelto {

std::string StatusTitle(unsigned char kind) {
  switch (kind) {
    case 0:
      return "About...";
    case 1:
      return "Error";
    case 2:
      return "Information";
    case 3:
      return "Warning";
    default:
      return {};
  }
}

void ShowStatusMessage(ITrayView& tray, const std::string& text, int delay, unsigned char kind) {
  if (tray.CanShowBalloons()) {
    tray.HideBalloon();
    tray.ShowBalloon(StatusTitle(kind).substr(0, kBalloonTitleLimit), text.substr(0, kBalloonTextLimit),
                     TBalloonIcon::Information, std::max(delay, 0));
  }
  if (kind != 0) tray.SetHint(text);
}

}  // namespace kelto
