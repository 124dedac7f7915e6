#include "protocol/HttpClient.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "protocol/Connection.h"
#include "protocol/SocketReader.h"

namespace kelto {
namespace {

constexpr int kMaxRedirects = 15;
constexpr size_t kMaxLineLength = 8192;
constexpr int kMaxHeaderLines = 256;
constexpr size_t kChunkSize = 256 * 1024;

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The path and query as a request target: bytes a target cannot hold are percent-encoded.
std::string RequestTarget(const TUrl& url) {
  const std::string raw = (url.Path.empty() ? "/" : url.Path) + url.Query;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string target;
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) {
      target += '%';
      target += kHex[byte >> 4];
      target += kHex[byte & 0x0F];
    } else {
      target += c;
    }
  }
  return target;
}

// from_chars takes a minus sign on signed types; framing numbers have none ("-0" included).
bool StartsWithDigit(std::string_view text, int base) {
  if (text.empty()) return false;
  const char c = text[0];
  return (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  std::int64_t value = 0;
  if (!StartsWithDigit(text, 10) || text.size() > 18) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Copies exactly length bytes, or everything until the close when length is absent.
bool ReadBody(TSocketReader& reader, std::optional<std::int64_t> length, TBodySink& sink, std::vector<char>& buffer) {
  if (length && !sink.Admits(*length)) return false;
  std::int64_t left = length.value_or(0);
  while (!length || left > 0) {
    const size_t wanted =
        length ? static_cast<size_t>(std::min<std::int64_t>(left, std::ssize(buffer))) : buffer.size();
    const std::ptrdiff_t received = reader.ReadSome(buffer.data(), wanted);
    if (received == 0 && !length) return true;
    if (received <= 0 || !sink.Write(buffer.data(), static_cast<size_t>(received))) return false;
    left -= received;
  }
  return true;
}

std::optional<std::int64_t> ParseChunkSize(std::string_view line) {
  const size_t end = std::min(line.find(';'), line.size());
  const std::string_view digits = TrimBlanks(line.substr(0, end));
  std::int64_t size = 0;
  if (!StartsWithDigit(digits, 16) || digits.size() > 15) return std::nullopt;
  const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
  if (error != std::errc() || stop != digits.data() + digits.size()) return std::nullopt;
  return size;
}

bool ReadChunkedBody(TSocketReader& reader, TBodySink& sink, std::vector<char>& buffer) {
  for (;;) {
    const auto sizeLine = reader.ReadLine(kMaxLineLength);
    if (!sizeLine) return false;
    const auto size = ParseChunkSize(*sizeLine);
    if (!size) return false;
    if (*size == 0) break;
    if (!ReadBody(reader, size, sink, buffer)) return false;
    const auto end = reader.ReadLine(0);
    if (!end || !end->empty()) return false;
  }
  for (int count = 0; count < kMaxHeaderLines; ++count) {
    const auto trailer = reader.ReadLine(kMaxLineLength);
    if (!trailer) return false;
    if (trailer->empty()) return true;
  }
  return false;
}

bool SendRequest(TConnection& connection, THttpMethod method, const TUrl& url, TStream* body,
                 const TTransferProgress& progress, std::vector<char>& buffer) {
  const std::int64_t length = body ? body->Size() : 0;
  const std::string head = BuildHttpRequestHead(method, url, length);
  if (!body) return connection.SendAll(head);
  body->SetPosition(0);
  // The head travels with the start of the body, so a small call goes out in one segment.
  std::int64_t sent = 0;
  size_t pending = 0;
  if (head.size() < buffer.size()) {
    pending = head.size();
    std::copy(head.begin(), head.end(), buffer.begin());
  } else if (!connection.SendAll(head)) {
    return false;
  }
  for (;;) {
    const size_t read = body->Read(buffer.data() + pending, buffer.size() - pending);
    if (read == 0 && pending == 0) break;
    if (!connection.SendAll(buffer.data(), pending + read)) return false;
    sent += static_cast<std::int64_t>(read);
    pending = 0;
    if (progress && read > 0) progress(TWorkMode::Write, sent);
    if (sent >= length) break;
  }
  return sent == length;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string BuildHttpRequestHead(THttpMethod method, const TUrl& url, std::int64_t contentLength) {
  const bool post = method == THttpMethod::Post;
  std::string head = (post ? "POST " : "GET ") + RequestTarget(url) + (post ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  if (post) head += "Connection: keep-alive\r\n";
  head += "Content-Encoding: deflate\r\n";
  head += "Content-Type: text/xml; charset=UTF-8\r\n";
  if (post) head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
  head += "Host: " + url.HostForHeader();
  if (url.Port != 80) head.append(":").append(std::to_string(url.Port));
  head += "\r\n";
  head += "Accept: text/html, */*\r\n";
  head += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  head += "\r\n";
  return head;
}

std::optional<int> ParseStatusLine(std::string_view line) {
  // "HTTP/1.x NNN" and then nothing, or a space and the reason phrase.
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ') return std::nullopt;
  if (line[7] < '0' || line[7] > '9') return std::nullopt;
  int status = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    status = status * 10 + (line[i] - '0');
  }
  if (status < 100 || (line.size() > 12 && line[12] != ' ')) return std::nullopt;
  return status;
}

std::optional<THttpHeaderLine> ParseHeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, colon);
  if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return std::nullopt;
  const std::string_view value = TrimBlanks(line.substr(colon + 1));
  if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\0' || c == '\r'; })) return std::nullopt;
  return THttpHeaderLine{name, value};
}

std::optional<THttpResponseHead> ReadHttpResponseHead(TSocketReader& reader) {
  for (;;) {
    const auto statusText = reader.ReadLine(kMaxLineLength);
    if (!statusText) return std::nullopt;
    const auto status = ParseStatusLine(*statusText);
    if (!status) return std::nullopt;
    THttpResponseHead head;
    head.Status = *status;
    bool hasTransferEncoding = false;
    for (int count = 0;; ++count) {
      const auto line = reader.ReadLine(kMaxLineLength);
      if (!line || count == kMaxHeaderLines) return std::nullopt;
      if (line->empty()) break;
      const auto header = ParseHeaderLine(*line);
      if (!header) return std::nullopt;
      if (EqualsIgnoringCase(header->Name, "Content-Length")) {
        const auto length = ParseDecimal(header->Value);
        if (!length || (head.ContentLength && *head.ContentLength != *length)) return std::nullopt;
        head.ContentLength = length;
      } else if (EqualsIgnoringCase(header->Name, "Transfer-Encoding")) {
        hasTransferEncoding = true;
        const size_t comma = header->Value.rfind(',');
        const std::string_view last =
            TrimBlanks(comma == std::string_view::npos ? header->Value : header->Value.substr(comma + 1));
        head.Chunked = EqualsIgnoringCase(last, "chunked");
      } else if (EqualsIgnoringCase(header->Name, "Location")) {
        head.Location = std::string(header->Value);
      }
    }
    // A transfer coding overrides any length; one that is not chunked runs until the close.
    if (hasTransferEncoding) head.ContentLength.reset();
    if (head.Status >= 200) return head;
  }
}

std::optional<std::string> RedirectAddress(const TUrl& url, const THttpResponseHead& head) {
  if (!IsRedirect(head.Status) || head.Location.empty()) return std::nullopt;
  return ResolveReference(url, head.Location);
}

bool ReadHttpResponseBody(TSocketReader& reader, const THttpResponseHead& head, TBodySink& sink) {
  if (head.Status == 204) return true;
  std::vector<char> buffer(kChunkSize);
  if (head.Chunked) return ReadChunkedBody(reader, sink, buffer);
  return ReadBody(reader, head.ContentLength, sink, buffer);
}

bool HttpTransfer(const std::string& address, TStream* body, TStream& response, TTransferControl& control) {
  const THttpMethod method = body ? THttpMethod::Post : THttpMethod::Get;
  std::vector<char> buffer(kChunkSize);
  std::string current = address;
  bool secured = false;
  for (int redirects = 0;; ++redirects) {
    auto url = ParseUrl(current, 80);
    if (!url || !(url->SchemeIs("http") || url->SchemeIs("https")))
      return control.Fail("not an http or https address: " + current);
    const bool tls = url->SchemeIs("https");
    if (tls && !url->HasPort) url->Port = 443;
    // Once on TLS, a redirect never leads the request, or its reply, back into the clear.
    if (secured && !tls) return control.Fail("redirect from https to http refused: " + current);
    secured = tls;
    TConnection connection(url->Host, url->Port, tls, &control.Abort, control.IdleTimeout);
    if (!connection.Valid()) return control.Fail(connection.Failure());
    control.Security = connection.Security();
    const auto failed = [&](const char* doing, const char* otherwise) {
      const std::string reason = connection.Failure();
      return control.Fail(reason.empty() ? std::string(otherwise) : std::string(doing) + ": " + reason);
    };
    if (!SendRequest(connection, method, *url, body, control.Progress, buffer)) return failed("send", "send failed");
    TSocketReader reader([&connection](void* data, size_t size) { return connection.Receive(data, size); });
    const auto head = ReadHttpResponseHead(reader);
    if (!head) return failed("receive", "malformed reply head");
    if (auto next = RedirectAddress(*url, *head)) {
      if (redirects == kMaxRedirects) return control.Fail("more than 15 redirects");
      current = std::move(*next);
      continue;
    }
    if (head->Status < 200 || head->Status > 299) return control.Fail("status " + std::to_string(head->Status));
    TBodySink sink(response, control.MaxBodySize, control.Progress);
    if (ReadHttpResponseBody(reader, *head, sink)) return true;
    if (sink.Exceeded()) return control.Fail("body larger than " + std::to_string(sink.MaxSize()) + " bytes");
    return failed("receive", "malformed or cut body");
  }
}

}  // namespace kelto
