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
  // The SHA-256 of the whole resource (32 bytes), to check the file written from it right before it runs.
  virtual std::string Sha256(const std::string& name) = 0;
};

}  // namespace kelto
