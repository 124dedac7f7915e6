#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelto {

// An address split into its parts: scheme://[user[:password]@]host[:port][/path][?query][#fragment].
struct TUrl {
  std::string Scheme;    // as written
  std::string User;      // percent-decoded; empty when the address names none
  std::string Password;  // percent-decoded
  bool HasUser = false;
  std::string Host;  // without the brackets of an IPv6 literal
  std::uint16_t Port = 0;
  bool HasPort = false;
  std::string Path;   // from the "/" after the authority; empty when the address has none
  std::string Query;  // with its leading "?"; the fragment is dropped

  bool SchemeIs(std::string_view scheme) const;  // letter case ignored
  // The host as a Host header or an authority writes it: IPv6 literals in brackets.
  std::string HostForHeader() const;
};

// Splits address; nothing when it is not an absolute address with a host, holds a control character,
// or names a port outside 1..65535. defaultPort stands when the address gives none.
std::optional<TUrl> ParseUrl(std::string_view address, std::uint16_t defaultPort);

// Decodes %XX escapes; nothing when an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view text);

// The address that a redirect's Location names, taken relative to base.
std::string ResolveReference(const TUrl& base, std::string_view location);

}  // namespace kelto
