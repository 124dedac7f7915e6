#pragma once

#include <string>

namespace kelto {

// The tray icon's animation: eight frames from the executable's "ICONS" resources, one every 100 ms.
class TTrayAnimation {
public:
  static constexpr int kFrameCount = 8;
  static constexpr unsigned kDelayMs = 100;
  static constexpr const char* kResourceType = "ICONS";

  // "ICON1" to "ICON8" for frames 0 to 7.
  static std::string FrameResourceName(int Frame) { return "ICON" + std::to_string(Frame + 1); }

  // Shows the first frame at once.
  void Start() {
    running_ = true;
    frame_ = 0;
  }
  // One tick: the next frame, after the eighth the first again.
  int Tick() {
    if (running_) frame_ = (frame_ + 1) % kFrameCount;
    return frame_;
  }
  void Stop() {
    running_ = false;
    frame_ = 0;
  }
  bool Running() const { return running_; }
  int Frame() const { return frame_; }

private:
  bool running_ = false;
  int frame_ = 0;
};

}  // namespace kelto
