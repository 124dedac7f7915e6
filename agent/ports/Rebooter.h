#pragma once

namespace kelto {

// Restarts Windows; a failure at any step is silent and the agent keeps running.
class IRebooter {
 public:
  virtual ~IRebooter() = default;
  virtual void Reboot() = 0;
};

}  // namespace kelto
