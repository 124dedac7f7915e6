#pragma once

#include <string>
#include <vector>

#include "ports/LogonStart.h"

namespace kelto::fakes {

// Records registrations as "command|arguments" and removals as "-"; Available false stands for a machine whose
// Task Scheduler refuses them.
struct FakeLogonStart : ILogonStart {
  bool Available = true;
  std::vector<std::string> Calls;
  std::string Registered;  // what starts at log-on now; empty when nothing

  bool Register(const std::string& Command, const std::string& Arguments) override {
    Calls.push_back(Command + "|" + Arguments);
    if (!Available) return false;
    Registered = Command + "|" + Arguments;
    return true;
  }
  void Unregister() override {
    Calls.push_back("-");
    Registered.clear();
  }
};

}  // namespace kelto::fakes
