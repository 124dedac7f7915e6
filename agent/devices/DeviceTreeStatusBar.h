#pragma once

#include <array>
#include <string>

namespace kelto {

// The real status bar that mirrors the panels.
class IStatusBarView {
 public:
  virtual ~IStatusBarView() = default;
  virtual void SetPanelText(int Panel, const std::string& Text) = 0;
};

// The main window's status bar: three panels, counted from 0 (class count, device count, devices of the class).
class TStatusBarModel {
 public:
  static constexpr int kPanels = 3;

  void SetView(IStatusBarView* View) { view_ = View; }
  void SetPanelText(int Panel, std::string Text);
  const std::string& PanelText(int Panel) const { return panels_.at(Panel); }

 private:
  std::array<std::string, kPanels> panels_;
  IStatusBarView* view_ = nullptr;
};

}  // namespace kelto
