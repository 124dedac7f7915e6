/*
 * Stores a panel's text and mirrors it to the view; at() throws for panels outside 0 to 2.
 */
#include "devices/DeviceTreeStatusBar.h"

namespace kelto {

void TStatusBarModel::SetPanelText(int Panel, std::string Text) {
  panels_.at(Panel) = std::move(Text);
  if (view_) view_->SetPanelText(Panel, panels_[Panel]);
}

}  // namespace kelto
