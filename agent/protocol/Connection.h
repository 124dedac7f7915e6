#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ports/Socket.h"
#include "ports/TlsSession.h"

namespace kelto {

// One connection of a transfer: plain TCP, or TLS over it. The bytes of the protocol on top are the same.
class TConnection {
 public:
  // Connects to host:port, handshaking and checking the server's certificate for host when tls is set.
  // Not Valid() on failure, with the reason in Failure().
  TConnection(const std::string& host, std::uint16_t port, bool tls, const TAbortSignal* abort,
              std::chrono::milliseconds idleTimeout);

  bool Valid() const { return socket_.Valid() && failure_.empty(); }
  bool SendAll(std::string_view bytes) { return SendAll(bytes.data(), bytes.size()); }
  bool SendAll(const void* data, size_t size);
  // Bytes received (> 0), 0 once the peer has closed, -1 on failure, abort or time-out.
  std::ptrdiff_t Receive(void* data, size_t size);
  // Why the connection or its last failed operation failed; empty when nothing did.
  std::string Failure() const;
  // "TLS 1.3", "TLS 1.2", or empty for plain TCP.
  std::string Security() const { return tls_ ? tls_->Security() : std::string(); }

 private:
  TSocket socket_;
  std::unique_ptr<TTlsSession> tls_;
  std::string failure_;  // of the connect or handshake
};

}  // namespace kelto
