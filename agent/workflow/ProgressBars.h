#pragma once

#include <cstdint>
#include <string>

#include "ports/ProgressView.h"

namespace kelto {

// A progress bar as a window control holds it: the position never leaves 0..maximum, so a larger value shows
// as the maximum. A maximum of 0 or below holds only the position 0.
class TProgressBar {
 public:
  std::int32_t Max() const { return max_; }
  std::int32_t Position() const { return position_; }
  void SetMax(std::int32_t max);
  void SetPosition(std::int64_t position);
  // The share shown, in percent, rounded to the nearest integer with halves to the even neighbour. A bar
  // without a positive maximum has nothing to measure against and shows 0.
  int Percent() const;

 private:
  std::int32_t max_ = 100;
  std::int32_t position_ = 0;
};

// The two bars of the main window, mirrored into the view on every change; the download and the
// installation share them.
class TProgressBars {
 public:
  explicit TProgressBars(IProgressView& view) : view_(view) {}

  const TProgressBar& Bar(TProgressBarId id) const { return id == TProgressBarId::Current ? current_ : total_; }
  void SetMax(TProgressBarId id, std::int32_t max);
  void SetPosition(TProgressBarId id, std::int64_t position);
  void SetVisible(bool visible);
  void SetTrayHint(const std::string& hint) { view_.SetTrayHint(hint); }

 private:
  TProgressBar& Mutable(TProgressBarId id) { return id == TProgressBarId::Current ? current_ : total_; }
  void Mirror(TProgressBarId id);

  IProgressView& view_;
  TProgressBar current_;
  TProgressBar total_;
};

// "Downloading... current: 20% / all: 10%"
std::string DownloadHint(int current, int all);

}  // namespace kelto
