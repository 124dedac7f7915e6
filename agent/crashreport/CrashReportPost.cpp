#include "crashreport/CrashReportPost.h"

#include <charconv>

#include "ports/KeltoException.h"

namespace kelto {

std::string DefaultCrashReportAddress() {
  return KELTO_CRASH_REPORT_URL;
}

THttpAddress ParseHttpAddress(std::string_view url) {
  constexpr std::string_view kPlain = "http://";
  constexpr std::string_view kTls = "https://";
  THttpAddress address;
  std::string_view rest;
  if (url.substr(0, kPlain.size()) == kPlain) {
    rest = url.substr(kPlain.size());
  } else if (url.substr(0, kTls.size()) == kTls) {
    rest = url.substr(kTls.size());
    address.Tls = true;
    address.Port = 443;
  } else {
    throw EKeltoException("Unsupported crash report address: " + std::string(url));
  }
  const size_t slash = rest.find('/');
  if (slash != std::string_view::npos) address.Path = std::string(rest.substr(slash));
  std::string_view authority = rest.substr(0, slash);
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
      throw EKeltoException("Invalid port in crash report address: " + std::string(url));
    address.Port = static_cast<std::uint16_t>(value);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) throw EKeltoException("No host in crash report address: " + std::string(url));
  address.Host = std::string(authority);
  return address;
}

std::string CrashReportRequest(const THttpAddress& address, std::string_view report) {
  std::string request = "POST " + address.Path + " HTTP/1.0\r\n";
  request += "Content-Type: text/html\r\n";
  request += "Content-Length: ";
  request += std::to_string(report.size());
  request += "\r\n";
  request += "Host: ";
  request += address.Host;
  if (address.Port != 80) {
    // Appended piece by piece: GCC 12 at -O3 misreads "literal" + std::string as an overlapping copy.
    request += ':';
    request += std::to_string(address.Port);
  }
  request += "\r\n";
  request += "Accept: text/html, */*\r\n";
  request += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  request += "\r\n";
  request += report;
  return request;
}

void CheckCrashReportReply(std::string_view reply) {
  const std::string_view statusLine = reply.substr(0, reply.find("\r\n"));
  const bool wellFormed =
      statusLine.size() >= 12 && statusLine.substr(0, 5) == "HTTP/" && statusLine.find(' ') != std::string_view::npos;
  if (!wellFormed) throw EKeltoException("Invalid reply from the crash report collector");
  const std::string_view code = statusLine.substr(statusLine.find(' ') + 1, 3);
  if (code[0] != '2') throw EKeltoException(std::string(statusLine.substr(statusLine.find(' ') + 1)));
}

void PostCrashReport(IByteChannel& channel, std::string_view url, std::string_view report) {
  const THttpAddress address = ParseHttpAddress(url);
  channel.Connect(address.Host, address.Port, address.Tls);
  channel.Send(CrashReportRequest(address, report));
  CheckCrashReportReply(channel.ReceiveAll());
}

}  // namespace kelto
