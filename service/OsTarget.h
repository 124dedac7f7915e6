#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelto::service {

// The Windows the agent runs on, as far as its "osVersion" short name tells.
struct OsTarget {
  std::string architecture;  // "x86" or "amd64"
  int major = 0;
  int minor = 0;
  int productType = 1;  // 1 workstation, 3 server (VER_NT_*)
};

// Maps the agent's short names ("XP", "W7x64", "W2k8R2x64", ...). "Unknown" is what the agent sends for
// Windows 8.1 and later, where it cannot tell the architecture: we take 64-bit Windows 10, by far the likelier.
OsTarget osTargetFromShortName(std::string_view shortName);

// A models-section decoration: NT[arch][.major[.minor[.productType[...]]]].
struct OsDecoration {
  std::string text;          // as written, e.g. "NTamd64.6.1"; empty for the undecorated section
  std::string architecture;  // lower case; empty when not given
  int major = -1;
  int minor = -1;
  int productType = -1;
};

// Parses a decoration; nullopt for text that is not an NT decoration (Windows ignores those).
std::optional<OsDecoration> parseOsDecoration(std::string_view text);

// Whether a decoration applies to the target. On 64-bit Windows only amd64 decorations count.
bool decorationFits(const OsDecoration& decoration, const OsTarget& target);

// Orders fitting decorations: true when a is more specific than b.
bool moreSpecific(const OsDecoration& a, const OsDecoration& b);

}  // namespace kelto::service
