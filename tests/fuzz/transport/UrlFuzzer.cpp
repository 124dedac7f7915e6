// Addresses from settings and redirect Locations from servers: the first line of the input is an address, the
// rest a Location taken relative to it. What the parser accepts it splits consistently, and no accepted address
// can add a line to a request head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/HttpClient.h"
#include "protocol/Url.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckAccepted(const kelto::TUrl& url) {
  using namespace kelto;
  Require(!url.Host.empty() && url.Port != 0);
  Require(url.Path.empty() || url.Path[0] == '/');
  Require(url.Query.empty() || url.Query[0] == '?');
  // Put back together, the parts split the same way again.
  const std::string rebuilt =
      url.Scheme + "://" + url.HostForHeader() + ":" + std::to_string(url.Port) + url.Path + url.Query;
  const auto again = ParseUrl(rebuilt, 1);
  Require(again && again->Host == url.Host && again->Port == url.Port && again->Path == url.Path &&
          again->Query == url.Query && !again->HasUser);
  const std::string head = BuildHttpRequestHead(THttpMethod::Post, url, 1);
  Require(head.find("\r\n\r\n") == head.size() - 4);
  size_t lines = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\n') {
      Require(i > 0 && head[i - 1] == '\r');
      ++lines;
    }
    if (head[i] == '\r') Require(i + 1 < head.size() && head[i + 1] == '\n');
  }
  Require(lines == 9);  // request line, seven headers, blank line
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelto;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view address = input.substr(0, newline);
  const std::string_view location = newline == std::string_view::npos ? "" : input.substr(newline + 1);
  PercentDecode(location);
  const auto url = ParseUrl(address, 80);
  if (!url) return 0;
  CheckAccepted(*url);
  if (const auto next = ParseUrl(ResolveReference(*url, location), 80)) CheckAccepted(*next);
  return 0;
}
