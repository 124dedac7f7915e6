#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ports/Socket.h"
#include "ports/Streams.h"
#include "protocol/TransferControl.h"
#include "protocol/Url.h"

namespace kelto {

class TSocketReader;

enum class THttpMethod { Post, Get };

// The request line and the header lines, through the empty line that ends them. A POST carries its
// body's length; a GET none.
std::string BuildHttpRequestHead(THttpMethod method, const TUrl& url, std::int64_t contentLength);

// The status of "HTTP/1.x NNN[ reason]"; nothing for anything else.
std::optional<int> ParseStatusLine(std::string_view line);

struct THttpHeaderLine {
  std::string_view Name;
  std::string_view Value;  // without surrounding blanks
};
// "name: value"; nothing for a line without a token name and colon, or a folded continuation line.
std::optional<THttpHeaderLine> ParseHeaderLine(std::string_view line);

// What the client acts on in a response head.
struct THttpResponseHead {
  int Status = 0;
  std::optional<std::int64_t> ContentLength;  // absent: chunked, or the body runs until the close
  bool Chunked = false;
  std::string Location;
};
// Status line and headers of one response, interim 1xx responses skipped; nothing when they are malformed.
std::optional<THttpResponseHead> ReadHttpResponseHead(TSocketReader& reader);
// The address a redirect response leads to, taken relative to the request's url; nothing for other responses.
std::optional<std::string> RedirectAddress(const TUrl& url, const THttpResponseHead& head);
// The body of a 2xx response as head frames it, into sink as it arrives. True when it arrived whole; false
// when it broke off, is malformed, or passes the sink's limit (announced or not).
bool ReadHttpResponseBody(TSocketReader& reader, const THttpResponseHead& head, TBodySink& sink);

// POSTs body (rewound first) or GETs address over HTTP or HTTPS (TLS through the system, the server's
// certificate checked for the address's host), following up to 15 redirects in a row with the method kept; a
// redirect from https to http is refused. The reply body goes into response only when the final status is 200-299, as
// it arrives, at most control.MaxBodySize bytes of it. True when the exchange ended with the whole body; false on any
// failure, abort and time-out included, with the reason in control.Failure.
bool HttpTransfer(const std::string& address, TStream* body, TStream& response, TTransferControl& control);

}  // namespace kelto
