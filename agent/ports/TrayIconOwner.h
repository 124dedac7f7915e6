#pragma once

namespace kelto {

// The agent's icon in the notification area, taken out before a new instance starts.
class ITrayIconOwner {
 public:
  virtual ~ITrayIconOwner() = default;
  virtual void RemoveTrayIcon() = 0;
};

}  // namespace kelto
