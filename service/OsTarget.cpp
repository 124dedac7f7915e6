#include "OsTarget.h"

#include "InfFile.h"

#include <array>
#include <charconv>
#include <tuple>

namespace kelto::service {

namespace {

struct ShortName {
  std::string_view base;
  int major;
  int minor;
  int productType;
  std::string_view suffix64;
};

constexpr std::array kShortNames{
    ShortName{"2000", 5, 0, 1, ""},    ShortName{"XP", 5, 1, 1, "64"},      ShortName{"W2k3", 5, 2, 3, "x64"},
    ShortName{"Vista", 6, 0, 1, "64"}, ShortName{"W2k8R2", 6, 1, 3, "x64"}, ShortName{"W2k8", 6, 0, 3, "x64"},
    ShortName{"W7", 6, 1, 1, "x64"},   ShortName{"W8", 6, 2, 1, "x64"},     ShortName{"W2012", 6, 2, 3, "x64"},
};

std::optional<int> parseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

OsTarget osTargetFromShortName(std::string_view shortName) {
  for (const auto& n : kShortNames) {
    if (shortName == n.base) return OsTarget{"x86", n.major, n.minor, n.productType};
    if (!n.suffix64.empty() && shortName.size() == n.base.size() + n.suffix64.size() &&
        shortName.substr(0, n.base.size()) == n.base && shortName.substr(n.base.size()) == n.suffix64)
      return OsTarget{"amd64", n.major, n.minor, n.productType};
  }
  return OsTarget{"amd64", 10, 0, 1};
}

std::optional<OsDecoration> parseOsDecoration(std::string_view text) {
  OsDecoration d;
  d.text = trim(text);
  if (d.text.empty()) return d;
  std::vector<std::string> parts;
  std::string_view rest = d.text;
  while (true) {
    const auto dot = rest.find('.');
    parts.emplace_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  const std::string head = toUpperAscii(parts[0]);
  if (head.rfind("NT", 0) != 0) return std::nullopt;
  std::string arch = head.substr(2);
  for (char& c : arch) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  d.architecture = arch;
  const auto field = [&](std::size_t i) -> int {
    if (i >= parts.size() || parts[i].empty()) return -1;
    return parseNumber(parts[i]).value_or(-1);
  };
  d.major = field(1);
  d.minor = field(2);
  d.productType = field(3);
  return d;
}

bool decorationFits(const OsDecoration& decoration, const OsTarget& target) {
  if (decoration.text.empty()) return target.architecture == "x86";
  if (target.architecture == "amd64") {
    if (decoration.architecture != "amd64") return false;
  } else if (!decoration.architecture.empty() && decoration.architecture != target.architecture) {
    return false;
  }
  if (decoration.major >= 0) {
    const int minor = decoration.minor < 0 ? 0 : decoration.minor;
    if (std::tie(decoration.major, minor) > std::tie(target.major, target.minor)) return false;
  }
  if (decoration.productType >= 0) {
    // A domain controller (2) is a server for driver purposes.
    const int wanted = decoration.productType == 2 ? 3 : decoration.productType;
    if (wanted != target.productType) return false;
  }
  return true;
}

bool moreSpecific(const OsDecoration& a, const OsDecoration& b) {
  const auto key = [](const OsDecoration& d) {
    return std::make_tuple(!d.text.empty(), d.major, d.minor < 0 ? 0 : d.minor, !d.architecture.empty(),
                           d.productType >= 0);
  };
  return key(a) > key(b);
}

}  // namespace kelto::service
