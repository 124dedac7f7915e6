#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelto::service {

// The Windows the agent runs on: as its "osInfo" reports it, or as far as its "osVersion" short name tells.
struct OsTarget {
  std::string architecture;  // lower case, as decorations name it: "x86", "amd64", "arm64", ...
  int major = 0;
  int minor = 0;
  int productType = 1;  // 1 workstation, 2 domain controller, 3 server (VER_NT_*)
  unsigned build = 0;
  unsigned suiteMask = 0;  // VER_SUITE_* bits
  // A short name tells neither build nor suite mask, and a server there may be a domain controller:
  // decorations are then matched on architecture, version and product type alone, as before "osInfo" existed.
  bool fromShortName = true;
};

// Maps the agent's short names ("XP", "W7x64", "W2k8R2x64", ...). "Unknown" is what the agent sends for
// Windows 8.1 and later, where it cannot tell the architecture: we take 64-bit Windows 10, by far the likelier.
OsTarget osTargetFromShortName(std::string_view shortName);

// "amd64 10.0.22631, workstation, suite mask 0x0100" or "amd64 6.1, workstation (from the short name W7x64)".
std::string describeOsTarget(const OsTarget& target);

// A models-section decoration: NT[arch][.major[.minor[.productType[.suiteMask[.build]]]]]; -1 where not given.
struct OsDecoration {
  std::string text;          // as written, e.g. "NTamd64.10.0...22000"; empty for the undecorated section
  std::string architecture;  // lower case; empty when not given
  int major = -1;
  int minor = -1;
  int productType = -1;
  long long suiteMask = -1;
  long long build = -1;
};

// Parses a decoration; nullopt for text Windows would not take as an NT decoration (another platform, a field
// that is not a number, a minor version or build without a major version, more than six fields).
std::optional<OsDecoration> parseOsDecoration(std::string_view text);

// Why a decoration does not apply to the target, in words; nullopt when it applies.
std::optional<std::string> decorationMismatch(const OsDecoration& decoration, const OsTarget& target);

bool decorationFits(const OsDecoration& decoration, const OsTarget& target);

// Orders decorations that fit the target: true when a is more specific than b. The version comes first (with the
// build within one version), then the architecture, product type and suite mask.
bool moreSpecific(const OsDecoration& a, const OsDecoration& b, const OsTarget& target);

}  // namespace kelto::service
