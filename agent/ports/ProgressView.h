#pragma once

#include <cstdint>
#include <string>

namespace kelto {

enum class TProgressBarId {
  Current,  // ProgressBar: the file being fetched, or the INF files of the package being installed
  Total,    // TotalProgressBar: the whole download, or the packages installed
};

// What the main window and the tray show of a download and an installation. The values passed are already
// within range (0 <= position <= maximum), so a view only mirrors them into its controls.
class IProgressView {
 public:
  virtual ~IProgressView() = default;
  virtual void ShowProgressBar(TProgressBarId bar, std::int32_t position, std::int32_t maximum) = 0;
  virtual void SetProgressBarsVisible(bool visible) = 0;
  virtual void SetTrayHint(const std::string& hint) = 0;
};

}  // namespace kelto
