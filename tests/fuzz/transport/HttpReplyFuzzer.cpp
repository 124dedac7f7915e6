// An HTTP reply as a server could send it: status line, headers, body framing and the redirect that the client
// would follow next. Whatever arrives, the client reads it without a crash, never takes more body than the framing
// allows, and only ever builds a request head that is one well-formed head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ByteSource.h"
#include "protocol/HttpClient.h"
#include "ports/Streams.h"
#include "protocol/Url.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// One head: a single blank line at its end, and every line ended by CR LF.
void RequireOneHead(const std::string& head) {
  Require(head.size() >= 4 && head.find("\r\n\r\n") == head.size() - 4);
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r') Require(i + 1 < head.size() && head[i + 1] == '\n');
    if (head[i] == '\n') Require(i > 0 && head[i - 1] == '\r');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelto;
  static const TUrl request = *ParseUrl("http://127.0.0.1:8080/kelto/service/updatedrivers?x=1", 80);
  size_t offset = 0;
  TSocketReader reader = fuzz::ReaderOver(data, size, offset);
  const auto head = ReadHttpResponseHead(reader);
  if (!head) return 0;
  Require(head->Status >= 200 && head->Status <= 999);
  Require(!head->ContentLength || *head->ContentLength >= 0);
  Require(!(head->Chunked && head->ContentLength));

  if (const auto next = RedirectAddress(request, *head)) {
    const auto url = ParseUrl(*next, 80);
    if (url && url->SchemeIs("http")) RequireOneHead(BuildHttpRequestHead(THttpMethod::Get, *url, 0));
    return 0;
  }
  if (head->Status > 299) return 0;

  TMemoryStream body;
  std::int64_t reported = 0;
  const TTransferProgress progress = [&](TWorkMode mode, std::int64_t count) {
    Require(mode == TWorkMode::Read && count > reported);
    reported = count;
  };
  TBodySink sink(body, kUnboundedBody, progress);
  const bool whole = ReadHttpResponseBody(reader, *head, sink);
  const auto received = static_cast<std::int64_t>(body.Bytes().size());
  Require(received == reported && received <= static_cast<std::int64_t>(size));
  if (head->Status == 204) Require(received == 0);
  if (whole && head->ContentLength && head->Status != 204) Require(received == *head->ContentLength);
  return 0;
}
