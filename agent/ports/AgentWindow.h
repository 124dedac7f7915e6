#pragma once

namespace kelto {

// The agent's application window, brought back to the front after the user has worked in the browser.
class IAgentWindow {
 public:
  virtual ~IAgentWindow() = default;
  virtual void ActivateApplication() = 0;
};

}  // namespace kelto
