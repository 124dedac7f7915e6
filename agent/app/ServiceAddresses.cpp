#include "app/ServiceAddresses.h"

// The build passes the two service addresses in from its cache variables of the same names.
#if !defined(KELTO_PRODUCTION_URL) || !defined(KELTO_TEST_URL)
#error "the service addresses are build settings"
#endif

namespace kelto {

const std::string& ProductionServiceUrl() {
  static const std::string url = KELTO_PRODUCTION_URL;
  return url;
}

const std::string& TestServiceUrl() {
  static const std::string url = KELTO_TEST_URL;
  return url;
}

std::string HostOfUrl(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const auto userInfo = url.find('@');
  const auto end = url.find_first_of("/?#");
  if (userInfo != std::string_view::npos && userInfo < end) url.remove_prefix(userInfo + 1);
  if (!url.empty() && url.front() == '[') return std::string(url.substr(0, url.find(']') + 1));
  return std::string(url.substr(0, url.find_first_of(":/?#")));
}

}  // namespace kelto
