#pragma once

#include <string>
#include <vector>

namespace kelto {

// Lines for the diagnostic trace, with what the user is not shown in full: an event name and its fields.
class IRunLog {
 public:
  virtual ~IRunLog() = default;
  virtual void Write(const std::string& Event, const std::vector<std::string>& Fields) = 0;
};

}  // namespace kelto
