// The Cookie header a browser sends the login gate: a value found is a part of the header, never longer, and holds
// no separator.
#include "accounts/Cookies.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace kelto::service;
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  for (const std::string_view name : {"kelto_session", "kelto_login"}) {
    const auto value = cookieValue(header, name);
    if (!value) continue;
    if (header.find(*value) == std::string_view::npos || value->find(';') != std::string::npos) std::abort();
  }
  return 0;
}
