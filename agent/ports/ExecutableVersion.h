#pragma once

#include <compare>
#include <cstdint>
#include <optional>

namespace kelto {

// The four parts of an executable's file version, ordered as Windows orders them: major first.
struct TFileVersion {
  std::uint16_t Major = 0;
  std::uint16_t Minor = 0;
  std::uint16_t Release = 0;
  std::uint16_t Build = 0;

  auto operator<=>(const TFileVersion&) const = default;
  // The number the service compares: major * 65536 + minor; release and build do not count there.
  std::uint32_t MajorMinor() const { return std::uint32_t{Major} << 16 | Minor; }
};

// The version resource of the running agent's executable.
class IExecutableVersion {
 public:
  virtual ~IExecutableVersion() = default;
  // The file version; nothing when the executable carries no version resource.
  virtual std::optional<TFileVersion> FileVersion() = 0;
};

}  // namespace kelto
