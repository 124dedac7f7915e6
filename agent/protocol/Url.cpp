#include "protocol/Url.h"

#include <algorithm>
#include <charconv>

namespace kelto {
namespace {

bool IsAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHostChar(char c) {
  return IsAsciiAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_';
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// The length of "scheme:" at the start of text (letters, digits, "+", "-", "." after a first letter), or 0.
size_t SchemeLength(std::string_view text) {
  if (text.empty() || !IsAsciiAlpha(text[0])) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!IsAsciiAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Authority(const TUrl& url) {
  std::string authority = url.HostForHeader();
  if (url.HasPort) authority.append(":").append(std::to_string(url.Port));
  return authority;
}

}  // namespace

bool TUrl::SchemeIs(std::string_view scheme) const {
  return Scheme.size() == scheme.size() && std::equal(Scheme.begin(), Scheme.end(), scheme.begin(),
                                                      [](char a, char b) { return (a | 0x20) == (b | 0x20); });
}

std::string TUrl::HostForHeader() const {
  return Host.find(':') == std::string::npos ? Host : "[" + Host + "]";
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

std::optional<TUrl> ParseUrl(std::string_view address, std::uint16_t defaultPort) {
  if (HasControlCharacter(address)) return std::nullopt;
  const size_t schemeLength = SchemeLength(address);
  if (schemeLength == 0 || address.substr(schemeLength, 3) != "://") return std::nullopt;
  TUrl url;
  url.Scheme = std::string(address.substr(0, schemeLength));
  std::string_view rest = address.substr(schemeLength + 3);
  if (const size_t fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);

  const size_t authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  const std::string_view pathAndQuery = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
  const size_t queryStart = pathAndQuery.find('?');
  url.Path = std::string(pathAndQuery.substr(0, queryStart));
  if (queryStart != std::string_view::npos) url.Query = std::string(pathAndQuery.substr(queryStart));

  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const size_t colon = userInfo.find(':');
    auto user = PercentDecode(userInfo.substr(0, colon));
    auto password = PercentDecode(colon == std::string_view::npos ? "" : userInfo.substr(colon + 1));
    if (!user || !password) return std::nullopt;
    url.User = std::move(*user);
    url.Password = std::move(*password);
    url.HasUser = true;
  }

  std::string_view portText;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.Host = std::string(authority.substr(1, close - 1));
    if (url.Host.empty() || !std::all_of(url.Host.begin(), url.Host.end(),
                                         [](char c) { return HexValue(c) >= 0 || c == ':' || c == '.'; })) {
      return std::nullopt;
    }
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      portText = after.substr(1);
      url.HasPort = true;
    }
  } else {
    const size_t colon = authority.find(':');
    url.Host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      url.HasPort = true;
    }
    if (url.Host.empty() || !std::all_of(url.Host.begin(), url.Host.end(), IsHostChar)) return std::nullopt;
  }

  url.Port = defaultPort;
  if (url.HasPort) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() || port == 0 ||
        port > 65535) {
      return std::nullopt;
    }
    url.Port = static_cast<std::uint16_t>(port);
  }
  return url;
}

std::string ResolveReference(const TUrl& base, std::string_view location) {
  if (SchemeLength(location) > 0) return std::string(location);
  if (location.substr(0, 2) == "//") return base.Scheme + ":" + std::string(location);
  const std::string root = base.Scheme + "://" + Authority(base);
  if (!location.empty() && location[0] == '/') return root + std::string(location);
  if (!location.empty() && location[0] == '?')
    return root + (base.Path.empty() ? "/" : base.Path) + std::string(location);
  const size_t lastSlash = base.Path.rfind('/');
  const std::string directory = lastSlash == std::string::npos ? "/" : base.Path.substr(0, lastSlash + 1);
  return root + directory + std::string(location);
}

}  // namespace kelto
