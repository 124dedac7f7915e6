#include "protocol/Connection.h"

namespace kelto {

TConnection::TConnection(const std::string& host, std::uint16_t port, bool tls, const TAbortSignal* abort,
                         std::chrono::milliseconds idleTimeout)
    : socket_(TSocket::Connect(host, port, abort, idleTimeout)) {
  if (!socket_.Valid()) {
    failure_ = std::string("connect: ") + SocketFailureText(socket_.Failure());
    return;
  }
  if (!tls) return;
  std::string reason;
  tls_ = TTlsSession::Open(socket_, host, reason);
  // Nothing more goes to a server that was refused: the socket closes with the connection.
  if (!tls_) failure_ = "TLS with " + host + ": " + reason;
}

bool TConnection::SendAll(const void* data, size_t size) {
  return tls_ ? tls_->SendAll(data, size) : socket_.SendAll(data, size);
}

std::ptrdiff_t TConnection::Receive(void* data, size_t size) {
  return tls_ ? tls_->Receive(data, size) : socket_.Receive(data, size);
}

std::string TConnection::Failure() const {
  if (!failure_.empty()) return failure_;
  if (tls_ && !tls_->Failure().empty()) return tls_->Failure();
  return socket_.Failure() == TSocketFailure::None ? std::string() : SocketFailureText(socket_.Failure());
}

}  // namespace kelto
