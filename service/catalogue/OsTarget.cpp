/*
 * Turns the agent's OS report into an OsTarget and decides which models-section decorations apply
 * to it. parseOsDecoration splits a decoration into its dot-separated fields. decorationMismatch
 * checks those fields against the target one rule after another and returns the first rule that
 * fails. moreSpecific then orders the decorations that fit. A target built from a short name
 * carries no build or suite mask, so every check on those fields is skipped for it, and a domain
 * controller decoration is taken to mean a server.
 */
#include "catalogue/OsTarget.h"

#include "formats/AsciiText.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cstdio>
#include <tuple>
#include <vector>

namespace kelto::service {

namespace {

struct ShortName {
  std::string_view base;
  int major;
  int minor;
  int productType;
  std::string_view suffix64;
};

// Each entry gives a base name, its version, its product type and the suffix of its 64-bit form;
// "2000" has no suffix, so only its bare name matches.
constexpr std::array kShortNames{
    ShortName{"2000", 5, 0, 1, ""},    ShortName{"XP", 5, 1, 1, "64"},      ShortName{"W2k3", 5, 2, 3, "x64"},
    ShortName{"Vista", 6, 0, 1, "64"}, ShortName{"W2k8R2", 6, 1, 3, "x64"}, ShortName{"W2k8", 6, 0, 3, "x64"},
    ShortName{"W7", 6, 1, 1, "x64"},   ShortName{"W8", 6, 2, 1, "x64"},     ShortName{"W2012", 6, 2, 3, "x64"},
};

// Windows 10 build 14310 was the first to read the build field of a decoration; older Windows skip such sections.
constexpr int kBuildFieldMajor = 10;
constexpr int kBuildFieldMinor = 0;
constexpr unsigned kBuildFieldBuild = 14310;

constexpr std::size_t kMaxFields = 6;  // NTarch, major, minor, product type, suite mask, build

// Decimal or 0x-prefixed hexadecimal, as decorations write suite masks.
std::optional<unsigned long long> parseNumber(std::string_view text) {
  int base = 10;
  // A bare "0x" stays decimal and fails, because from_chars stops after the 0 and the rest is left
  // unread.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // Ten characters bound the text; the 32-bit check below still rejects values such as
  // "4294967296".
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || ptr != text.data() + text.size() || value > 0xFFFFFFFFull) return std::nullopt;
  return value;
}

std::string productTypeName(int productType) {
  switch (productType) {
    case 1:
      return "workstation";
    case 2:
      return "domain controller";
    case 3:
      return "server";
    default:
      return "product type " + std::to_string(productType);
  }
}

std::string hex4(unsigned long long value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%04llX", value);
  return buffer;
}

std::string versionText(int major, int minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

bool knowsBuildFields(const OsTarget& t) {
  // Tuples compare field by field: 10.0.14310 and anything later pass, while 10.0.14300 or 6.3
  // with any build fail.
  return std::make_tuple(t.major, t.minor, t.build) >=
         std::make_tuple(kBuildFieldMajor, kBuildFieldMinor, kBuildFieldBuild);
}

}  // namespace

OsTarget osTargetFromShortName(std::string_view shortName) {
  for (const auto& n : kShortNames) {
    // The bare base means x86; the base followed by exactly its 64-bit suffix, e.g. "W7" plus
    // "x64", means amd64.
    if (shortName == n.base) return OsTarget{"x86", n.major, n.minor, n.productType};
    if (!n.suffix64.empty() && shortName.size() == n.base.size() + n.suffix64.size() &&
        shortName.substr(0, n.base.size()) == n.base && shortName.substr(n.base.size()) == n.suffix64)
      return OsTarget{"amd64", n.major, n.minor, n.productType};
  }
  // Any other name, "Unknown" among them, gives a 64-bit Windows 10 workstation; build and suite
  // mask stay 0 and fromShortName stays true.
  return OsTarget{"amd64", 10, 0, 1};
}

std::string describeOsTarget(const OsTarget& t) {
  if (t.fromShortName)
    return t.architecture + " " + versionText(t.major, t.minor) + ", " + productTypeName(t.productType) +
           " (build and suite mask unknown)";
  return t.architecture + " " + versionText(t.major, t.minor) + " build " + std::to_string(t.build) + ", " +
         productTypeName(t.productType) + ", suite mask " + hex4(t.suiteMask);
}

std::optional<OsDecoration> parseOsDecoration(std::string_view text) {
  OsDecoration d;
  d.text = trim(text);
  if (d.text.empty()) return d;
  std::vector<std::string> parts;
  std::string_view rest = d.text;
  while (true) {
    const auto dot = rest.find('.');
    // Empty parts are kept so positions hold: "NTamd64.10.0...22000" gives six parts with the
    // build last, and each empty field stays -1.
    parts.emplace_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() > kMaxFields) return std::nullopt;
  const std::string head = toUpperAscii(parts[0]);
  if (head.rfind("NT", 0) != 0) return std::nullopt;
  d.architecture = toLowerAscii(std::string_view(head).substr(2));
  std::array<long long, kMaxFields> fields{};
  fields.fill(-1);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    const auto value = parseNumber(parts[i]);
    if (!value) return std::nullopt;
    fields[i] = static_cast<long long>(*value);
  }
  // Clamping keeps values above the largest int, up to 0xFFFFFFFF, from turning negative in the
  // cast.
  d.major = static_cast<int>(std::min(fields[1], 0x7FFFFFFFll));
  d.minor = static_cast<int>(std::min(fields[2], 0x7FFFFFFFll));
  d.productType = static_cast<int>(std::min(fields[3], 0x7FFFFFFFll));
  d.suiteMask = fields[4];
  d.build = fields[5];
  // A minor version or a build means nothing without the version it belongs to.
  if (d.major < 0 && (d.minor >= 0 || d.build >= 0)) return std::nullopt;
  return d;
}

std::optional<std::string> decorationMismatch(const OsDecoration& d, const OsTarget& t) {
  if (d.text.empty()) {
    if (t.architecture == "x86") return std::nullopt;
    return "the undecorated section serves x86 only, this machine is " + t.architecture;
  }
  if (d.architecture.empty() && t.architecture != "x86")
    return "names no architecture, which serves x86 only, this machine is " + t.architecture;
  if (!d.architecture.empty() && d.architecture != t.architecture)
    return "is for " + d.architecture + ", this machine is " + t.architecture;
  if (d.major >= 0) {
    // A missing minor counts as 0: "NTamd64.10" needs 10.0, so it fails on 6.1.
    const int minor = d.minor < 0 ? 0 : d.minor;
    if (std::tie(d.major, minor) > std::tie(t.major, t.minor))
      return "needs Windows " + versionText(d.major, minor) + " or later, this is " + versionText(t.major, t.minor);
    if (d.build >= 0 && !t.fromShortName) {
      // Windows older than 10.0 build 14310 skips any section with a build field, whatever the
      // number.
      if (!knowsBuildFields(t)) return "carries a build number, which Windows before 10.0 build 14310 does not read";
      // The build only limits the decoration's own version: NTamd64.10.0...22000 fails on 10.0
      // build 19045, while a build on a version older than the target's passes.
      if (std::tie(d.major, minor) == std::tie(t.major, t.minor) && d.build > static_cast<long long>(t.build))
        return "needs build " + std::to_string(d.build) + " of Windows " + versionText(d.major, minor) +
               ", this is build " + std::to_string(t.build);
    }
  }
  if (d.productType >= 0) {
    // A short name cannot tell a domain controller from another server.
    const int wanted = t.fromShortName && d.productType == 2 ? 3 : d.productType;
    if (wanted != t.productType)
      return "is for " + productTypeName(d.productType) + ", this machine is a " + productTypeName(t.productType);
  }
  // Every suite bit the decoration names must be set on the target: 0x0110 against 0x0100 fails on
  // bit 0x0010, and a mask of 0 asks for nothing.
  if (d.suiteMask > 0 && !t.fromShortName && (static_cast<unsigned long long>(d.suiteMask) & ~t.suiteMask) != 0)
    return "needs suite mask " + hex4(static_cast<unsigned long long>(d.suiteMask)) + ", this machine has " +
           hex4(t.suiteMask);
  return std::nullopt;
}

bool decorationFits(const OsDecoration& decoration, const OsTarget& target) {
  return !decorationMismatch(decoration, target);
}

bool moreSpecific(const OsDecoration& a, const OsDecoration& b, const OsTarget& target) {
  // Build and suite mask weigh only where the target tells them: a short name keeps the ranking it always had.
  const auto key = [&target](const OsDecoration& d) {
    const long long build = target.fromShortName ? 0 : d.build;
    const std::size_t suiteBits = target.fromShortName || d.suiteMask < 0
                                      ? 0
                                      : std::bitset<32>(static_cast<unsigned long long>(d.suiteMask)).count();
    // Tuples compare left to right. A decorated section beats the undecorated one, then the higher
    // major wins (a missing major, -1, is lowest), then minor, build, a named architecture, a
    // named product type and more suite bits; NTamd64.10.0 beats NTamd64.6.1 on the major alone.
    return std::make_tuple(!d.text.empty(), d.major, d.minor < 0 ? 0 : d.minor, build, !d.architecture.empty(),
                           d.productType >= 0, suiteBits);
  };
  return key(a) > key(b);
}

}  // namespace kelto::service
