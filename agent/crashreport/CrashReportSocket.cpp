#include "crashreport/CrashReportSocket.h"

#include "ports/KeltoException.h"

namespace kelto {

void TSocketByteChannel::Connect(const std::string& host, std::uint16_t port, bool tls) {
  EnsureSocketsStarted();
  peer_ = host + ":" + std::to_string(port);
  connection_ = std::make_unique<TConnection>(host, port, tls, nullptr, idleTimeout_);
  if (!connection_->Valid()) throw EKeltoException("Could not connect to " + peer_);
}

void TSocketByteChannel::Send(std::string_view bytes) {
  if (!connection_->SendAll(bytes))
    throw EKeltoException("Could not send the report to " + peer_ + ": " + connection_->Failure());
}

std::string TSocketByteChannel::ReceiveAll() {
  std::string reply;
  char buffer[4096];
  for (;;) {
    const std::ptrdiff_t received = connection_->Receive(buffer, sizeof buffer);
    if (received == 0) return reply;
    if (received < 0) throw EKeltoException("Connection to " + peer_ + " lost: " + connection_->Failure());
    if (reply.size() + static_cast<size_t>(received) > maxReply_)
      throw EKeltoException("The reply of " + peer_ + " is longer than " + std::to_string(maxReply_) + " bytes");
    reply.append(buffer, static_cast<size_t>(received));
  }
}

}  // namespace kelto
