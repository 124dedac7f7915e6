#pragma once

#include <cstddef>
#include <string>

namespace kelto {

enum class TBalloonIcon { None, Information, Warning, Error };

// What the notification area holds of a balloon.
inline constexpr std::size_t kBalloonTitleLimit = 63;
inline constexpr std::size_t kBalloonTextLimit = 255;

// The tray icon as the agent's logic sees it.
class ITrayView {
 public:
  virtual ~ITrayView() = default;
  // The icon is in the notification area and the shell can show balloons on it.
  virtual bool CanShowBalloons() const = 0;
  // Shows a balloon and removes it after timeoutMs, even where the system would keep it longer.
  virtual void ShowBalloon(const std::string& title, const std::string& text, TBalloonIcon icon, int timeoutMs) = 0;
  virtual void HideBalloon() = 0;
  virtual std::string Hint() const = 0;
  virtual void SetHint(const std::string& hint) = 0;
  // Cycles the loaded animation frames (the first one at once); without frames the static icon stays.
  virtual void StartAnimation() = 0;
  // Back to the static icon: frame index 0, frames released from the animation.
  virtual void StopAnimation() = 0;
};

}  // namespace kelto
