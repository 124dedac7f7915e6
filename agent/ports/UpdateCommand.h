#pragma once

namespace kelto {

// The update command as the main form starts it: the version check, the optional self-update and the driver
// search session; returns when the run is over.
class IUpdateCommand {
 public:
  virtual ~IUpdateCommand() = default;
  virtual void CheckDriversButtonClick() = 0;
};

}  // namespace kelto
