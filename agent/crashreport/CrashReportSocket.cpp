#include "crashreport/CrashReportSocket.h"

#include "ports/KeltoException.h"

namespace kelto {

void TSocketByteChannel::Connect(const std::string& host, std::uint16_t port) {
  EnsureSocketsStarted();
  peer_ = host + ":" + std::to_string(port);
  socket_ = TSocket::Connect(host, port, nullptr);
  if (!socket_.Valid()) throw EKeltoException("Could not connect to " + peer_);
}

void TSocketByteChannel::Send(std::string_view bytes) {
  if (!socket_.SendAll(bytes)) throw EKeltoException("Could not send the report to " + peer_);
}

std::string TSocketByteChannel::ReceiveAll() {
  std::string reply;
  char buffer[4096];
  for (;;) {
    const std::ptrdiff_t received = socket_.Receive(buffer, sizeof buffer);
    if (received == 0) return reply;
    if (received < 0) throw EKeltoException("Connection to " + peer_ + " lost");
    reply.append(buffer, static_cast<size_t>(received));
  }
}

}  // namespace kelto
