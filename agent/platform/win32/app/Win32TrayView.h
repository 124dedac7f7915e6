#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/Win32Handle.h"
#include "ports/TrayView.h"

namespace kelto::win32 {

// The agent's notification-area icon: added by Add, removed by Remove or the destructor, added again when Explorer
// restarts (TaskbarCreated). Balloon removal and the animation run on timers of the owner window, which passes its
// WM_TIMER messages to OnTimer.
class TWin32TrayView : public ITrayView {
 public:
  TWin32TrayView(HWND owner, UINT callbackMessage, HICON staticIcon, std::string hint);
  ~TWin32TrayView() override;
  TWin32TrayView(const TWin32TrayView&) = delete;
  TWin32TrayView& operator=(const TWin32TrayView&) = delete;

  // Puts the icon into the notification area; false when the shell has no tray (then nothing is shown).
  bool Add();
  void Remove();
  // True when the timer was one of the tray's.
  bool OnTimer(UINT_PTR timer);
  // The eight animation frames: resources "ICON1".."ICON8" of type "ICONS", each a 16 x 16 icon file.
  // Raises "Resource ICONn not found" when one is missing.
  void LoadAnimationFrames(HMODULE module);
  std::size_t FrameCount() const { return frames_.size(); }

  bool CanShowBalloons() const override { return added_; }
  void ShowBalloon(const std::string& title, const std::string& text, TBalloonIcon icon, int timeoutMs) override;
  void HideBalloon() override;
  std::string Hint() const override { return hint_; }
  void SetHint(const std::string& hint) override;
  void StartAnimation() override;
  void StopAnimation() override;

 private:
  NOTIFYICONDATAA Data(UINT flags) const;
  void ShowIcon(HICON icon);

  HWND owner_;
  UINT callbackMessage_;
  HICON staticIcon_;  // the owner window's
  std::string hint_;
  bool added_ = false;
  // The shell copies the icon it is given: the frames stay ours.
  std::vector<TUniqueIcon> frames_;
  bool animating_ = false;
  std::size_t frameIndex_ = 0;
};

}  // namespace kelto::win32
