#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kelto::fakes {

// One ordered record shared by the workflow fakes, so a test sees what the agent did across ports in the order it
// did it ("post <address>", "status <text>", "open <target>", "box <text>", "bar Current 2/5", "run <file> …").
// OnEvent runs after each entry, as a user acting at that moment would (Exit during a question box).
class FakeEventLog {
 public:
  std::vector<std::string> Events;
  std::function<void(const std::string& event)> OnEvent;

  void Add(const std::string& event) {
    Events.push_back(event);
    if (OnEvent) OnEvent(event);
  }
};

// A fake that writes into a shared log when one is given.
struct FakeLogged {
  FakeEventLog* EventLog = nullptr;
  void Record(const std::string& event) const {
    if (EventLog) EventLog->Add(event);
  }
};

}  // namespace kelto::fakes
