#pragma once

#include <string>

namespace kelto {

// "Start with Windows" for a program that asks for administrator rights: Windows does not start such a program
// from the Run key at log-on, so it is started by the Task Scheduler, with this user's highest rights, when this
// user logs on.
class ILogonStart {
 public:
  virtual ~ILogonStart() = default;
  // Starts Command (a UTF-8 path) with Arguments at this user's log-on from now on, replacing what was registered
  // before; false when the Task Scheduler cannot take it (then nothing is registered).
  virtual bool Register(const std::string& Command, const std::string& Arguments) = 0;
  // Nothing starts at log-on any more; nothing happens when nothing was registered.
  virtual void Unregister() = 0;
};

}  // namespace kelto
