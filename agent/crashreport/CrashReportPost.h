#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelto {

// A plain byte connection to one peer. The crash report goes out as an uncompressed HTTP/1.0 POST, unlike
// the service calls that ITransport carries, so it needs no more than this.
class IByteChannel {
 public:
  virtual ~IByteChannel() = default;
  // Each raises EKeltoException with the reason when the exchange fails. With tls, the connection is TLS and
  // the collector's certificate is checked for host.
  virtual void Connect(const std::string& host, std::uint16_t port, bool tls) = 0;
  virtual void Send(std::string_view bytes) = 0;
  // Everything the peer sends until it closes the connection.
  virtual std::string ReceiveAll() = 0;
};

struct THttpAddress {
  std::string Host;
  std::uint16_t Port = 80;
  std::string Path = "/";
  bool Tls = false;  // https
};

// The crash report collector's address that the build sets (KELTO_CRASH_REPORT_URL).
std::string DefaultCrashReportAddress();

// "http://host[:port][/path]" or "https://host[:port][/path]"; raises EKeltoException for anything else.
THttpAddress ParseHttpAddress(std::string_view url);
std::string CrashReportRequest(const THttpAddress& address, std::string_view report);
// Raises EKeltoException with the status line unless the reply's status is 2xx.
void CheckCrashReportReply(std::string_view reply);
// Posts the report (8-bit text as it stands) and reads the reply, whose body is ignored.
void PostCrashReport(IByteChannel& channel, std::string_view url, std::string_view report);

}  // namespace kelto
