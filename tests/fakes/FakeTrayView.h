/*
 * A fake of the tray-icon port for tests. Each balloon is kept with its arguments in Balloons, and
 * each call that changes the icon appends its name to Calls, so a test can check the order of
 * calls. Present alone decides CanShowBalloons. Hint returns the text SetHint last stored, or the
 * default text before any SetHint.
 */
#pragma once

#include <string>
#include <vector>

#include "ports/TrayView.h"

namespace kelto::fakes {

// Records what the agent does to its tray icon, in order.
class FakeTrayView : public ITrayView {
 public:
  struct Balloon {
    std::string Title;
    std::string Text;
    TBalloonIcon Icon;
    int TimeoutMs;
  };

  bool Present = true;
  std::vector<Balloon> Balloons;
  std::vector<std::string> Calls;
  std::string CurrentHint = "Double click the icon to update drivers";

  bool CanShowBalloons() const override { return Present; }
  void ShowBalloon(const std::string& title, const std::string& text, TBalloonIcon icon, int timeoutMs) override {
    Balloons.push_back({title, text, icon, timeoutMs});
    Calls.push_back("ShowBalloon");
  }
  void HideBalloon() override { Calls.push_back("HideBalloon"); }
  std::string Hint() const override { return CurrentHint; }
  void SetHint(const std::string& hint) override {
    CurrentHint = hint;
    Calls.push_back("SetHint");
  }
  void StartAnimation() override { Calls.push_back("StartAnimation"); }
  void StopAnimation() override { Calls.push_back("StopAnimation"); }
};

}  // namespace kelto::fakes
