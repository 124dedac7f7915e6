#include "ports/TlsSession.h"

namespace kelto {

// The native builds serve the portable tests; TLS is the Windows build's, through SChannel.
std::unique_ptr<TTlsSession> TTlsSession::Open(TSocket&, const std::string&, std::string& failure) {
  failure = "TLS is available only in the Windows build";
  return nullptr;
}

}  // namespace kelto
