#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "ports/Socket.h"

namespace kelto {

// A TLS client session over a connected socket, through the system's own TLS (SChannel on Windows): the agent
// ships no TLS library. Every wait is the socket's, so abort and the idle time-out end a handshake or a read
// as they end any other wait.
class TTlsSession {
 public:
  // Handshakes with host, which is also sent as the server name (SNI), and then checks the server's
  // certificate: its chain against the machine's trusted roots and its names against host. Nothing on any
  // failure, with the reason in failure; nothing at all is sent after a refused certificate.
  static std::unique_ptr<TTlsSession> Open(TSocket& socket, const std::string& host, std::string& failure);

  virtual ~TTlsSession() = default;
  virtual bool SendAll(const void* data, size_t size) = 0;
  // Bytes received (> 0), 0 once the peer has closed the session, -1 on failure or abort.
  virtual std::ptrdiff_t Receive(void* data, size_t size) = 0;
  // Why the last SendAll or Receive failed at the TLS level; empty when the socket itself failed.
  virtual const std::string& Failure() const = 0;
  // The protocol and cipher agreed on, e.g. "TLS 1.3, AES 256-bit, SHA-384", for the diagnostic trace.
  virtual std::string Security() const = 0;
};

}  // namespace kelto
