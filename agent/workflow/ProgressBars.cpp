#include "workflow/ProgressBars.h"

#include <algorithm>
#include <cmath>

namespace kelto {

void TProgressBar::SetMax(std::int32_t max) {
  max_ = max;
  SetPosition(position_);
}

void TProgressBar::SetPosition(std::int64_t position) {
  position_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(position, 0, std::max<std::int32_t>(max_, 0)));
}

int TProgressBar::Percent() const {
  if (max_ <= 0) return 0;
  // std::nearbyint rounds in the default mode, to nearest with halves to even.
  return static_cast<int>(std::nearbyint(static_cast<double>(position_) / max_ * 100.0));
}

void TProgressBars::SetMax(TProgressBarId id, std::int32_t max) {
  Mutable(id).SetMax(max);
  Mirror(id);
}

void TProgressBars::SetPosition(TProgressBarId id, std::int64_t position) {
  Mutable(id).SetPosition(position);
  Mirror(id);
}

void TProgressBars::SetVisible(bool visible) {
  view_.SetProgressBarsVisible(visible);
}

void TProgressBars::Mirror(TProgressBarId id) {
  view_.ShowProgressBar(id, Bar(id).Position(), Bar(id).Max());
}

std::string DownloadHint(int current, int all) {
  return "Downloading... current: " + std::to_string(current) + "% / all: " + std::to_string(all) + "%";
}

}  // namespace kelto
