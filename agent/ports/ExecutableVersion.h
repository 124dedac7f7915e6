#pragma once

#include <cstdint>
#include <optional>

namespace kelto {

// The version resource of the running agent's executable.
class IExecutableVersion {
 public:
  virtual ~IExecutableVersion() = default;
  // Major * 65536 + minor of the file version; nothing when the executable carries no version resource.
  virtual std::optional<std::uint32_t> FileVersion() = 0;
};

}  // namespace kelto
