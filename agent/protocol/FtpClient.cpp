#include "protocol/FtpClient.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "protocol/SocketReader.h"
#include "protocol/Url.h"

namespace kelto {
namespace {

constexpr size_t kMaxLineLength = 8192;
constexpr int kMaxReplyLines = 1000;
constexpr size_t kChunkSize = 256 * 1024;

int ReplyCode(std::string_view line) {
  if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// A reply past any preliminary 1xx ones.
std::optional<TFtpReply> ReadFinalReply(TSocketReader& reader) {
  for (;;) {
    auto reply = ReadFtpReply(reader);
    if (!reply || reply->Code >= 200) return reply;
  }
}

bool IsSafeArgument(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::optional<TFtpReply> Command(TSocket& socket, TSocketReader& reader, const std::string& command) {
  if (!socket.SendAll(command + "\r\n")) return std::nullopt;
  return ReadFinalReply(reader);
}

bool Is2xx(const std::optional<TFtpReply>& reply) {
  return reply && reply->Code / 100 == 2;
}

std::optional<unsigned> ParseNumber(std::string_view text, unsigned max) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

bool Login(TSocket& control, TSocketReader& reader, const TUrl& url) {
  const std::string user = url.HasUser && !url.User.empty() ? url.User : "anonymous";
  const std::string password = url.HasUser && !url.User.empty() ? url.Password : "anonymous@";
  if (!IsSafeArgument(user) || !IsSafeArgument(password)) return false;
  auto reply = Command(control, reader, "USER " + user);
  if (reply && reply->Code == 331) reply = Command(control, reader, "PASS " + password);
  return reply && (reply->Code == 230 || reply->Code == 202);
}

std::optional<std::uint16_t> PassivePort(TSocket& control, TSocketReader& reader, bool ipv6) {
  if (ipv6) {
    const auto reply = Command(control, reader, "EPSV");
    return reply && reply->Code == 229 ? ParseExtendedPassivePort(reply->Text) : std::nullopt;
  }
  const auto reply = Command(control, reader, "PASV");
  return reply && reply->Code == 227 ? ParsePassivePort(reply->Text) : std::nullopt;
}

bool CopyData(TSocket& data, TBodySink& sink) {
  std::vector<char> buffer(kChunkSize);
  for (;;) {
    const std::ptrdiff_t received = data.Receive(buffer.data(), buffer.size());
    if (received == 0) return true;
    if (received < 0 || !sink.Write(buffer.data(), static_cast<size_t>(received))) return false;
  }
}

}  // namespace

std::optional<TFtpReply> ReadFtpReply(TSocketReader& reader) {
  auto line = reader.ReadLine(kMaxLineLength);
  if (!line) return std::nullopt;
  const int code = ReplyCode(*line);
  if (code < 100) return std::nullopt;
  if (line->size() > 3 && (*line)[3] == '-') {
    for (int count = 0;; ++count) {
      line = reader.ReadLine(kMaxLineLength);
      if (!line || count == kMaxReplyLines) return std::nullopt;
      if (ReplyCode(*line) == code && (line->size() == 3 || (*line)[3] == ' ')) break;
    }
  }
  return TFtpReply{code, std::move(*line)};
}

std::optional<std::uint16_t> ParsePassivePort(std::string_view reply) {
  const size_t open = reply.find('(');
  const size_t close = reply.find(')', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  std::string_view fields = reply.substr(open + 1, close - open - 1);
  unsigned values[6];
  for (int i = 0; i < 6; ++i) {
    const size_t comma = fields.find(',');
    if ((comma == std::string_view::npos) != (i == 5)) return std::nullopt;
    const auto value = ParseNumber(fields.substr(0, comma), 255);
    if (!value) return std::nullopt;
    values[i] = *value;
    fields = comma == std::string_view::npos ? std::string_view() : fields.substr(comma + 1);
  }
  const unsigned port = values[4] * 256 + values[5];
  if (port == 0) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::optional<std::uint16_t> ParseExtendedPassivePort(std::string_view reply) {
  const size_t open = reply.find("(|||");
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = reply.find("|)", open + 4);
  if (close == std::string_view::npos) return std::nullopt;
  const auto port = ParseNumber(reply.substr(open + 4, close - open - 4), 65535);
  if (!port || *port == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

bool FtpRetrieve(const std::string& address, TStream& destination, TTransferControl& control) {
  const auto url = ParseUrl(address, 21);
  if (!url || !url->SchemeIs("ftp")) return control.Fail("not an ftp address: " + address);
  const auto path = PercentDecode(url->Path.size() > 1 ? std::string_view(url->Path).substr(1) : "");
  if (!path || path->empty() || !IsSafeArgument(*path)) return control.Fail("no usable file path in " + address);

  TSocket commands = TSocket::Connect(url->Host, url->Port, &control.Abort, control.IdleTimeout);
  if (!commands.Valid()) return control.FailSocket("connect", commands);
  TSocketReader reader(commands);
  const auto failed = [&](const char* doing) {
    return commands.Failure() == TSocketFailure::None ? control.Fail(std::string(doing) + ": refused by the server")
                                                      : control.FailSocket(doing, commands);
  };
  if (!Is2xx(ReadFinalReply(reader))) return failed("greeting");
  if (!Login(commands, reader, *url)) return failed("login");
  if (!Is2xx(Command(commands, reader, "TYPE I"))) return failed("binary mode");
  // Whatever host a passive reply names, the data connection goes to the server we logged in to.
  const std::string server = commands.PeerAddress();
  const auto port = PassivePort(commands, reader, server.find(':') != std::string::npos);
  if (!port) return failed("passive mode");
  TSocket data = TSocket::Connect(server, *port, &control.Abort, control.IdleTimeout);
  if (!data.Valid()) return control.FailSocket("data connection", data);
  if (!commands.SendAll("RETR " + *path + "\r\n")) return failed("retrieve");
  const auto started = ReadFtpReply(reader);
  if (!started || (started->Code != 125 && started->Code != 150)) return failed("retrieve");
  TBodySink sink(destination, control.MaxBodySize, control.Progress);
  const bool copied = CopyData(data, sink);
  if (!copied) {
    return sink.Exceeded() ? control.Fail("file larger than " + std::to_string(sink.MaxSize()) + " bytes")
                           : control.FailSocket("data", data);
  }
  data = TSocket();
  const bool confirmed = Is2xx(ReadFinalReply(reader));
  Command(commands, reader, "QUIT");
  return confirmed || failed("transfer confirmation");
}

}  // namespace kelto
