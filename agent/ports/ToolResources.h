#pragma once

#include <string>
#include <string_view>

namespace kelto {

// The tools the agent carries in its own executable as resources of type "TOOLS".
class IToolResources {
 public:
  virtual ~IToolResources() = default;
  // The whole resource; raises EKeltoException when the executable does not carry it.
  virtual std::string_view Tool(const std::string& name) = 0;
};

}  // namespace kelto
