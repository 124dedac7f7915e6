/*
 * Builds a new TLS context from the certificate and key files and swaps it into the server. A
 * runtime_error thrown while building or swapping is logged, and the old context stays in use.
 */
#include "core/TlsReload.h"

#include "http/TlsContext.h"

#include <stdexcept>

namespace kelto::service {

void reloadTlsCertificate(HttpServer& server, const std::filesystem::path& certificate,
                          const std::filesystem::path& privateKey, RequestLog& log) {
  try {
    server.replaceTlsContext(makeTlsServerContext(certificate, privateKey));
    log.message("TLS: certificate " + certificate.string() + " read again; new connections get it");
  } catch (const std::runtime_error& e) {
    log.message(std::string("TLS: keeping the current certificate: ") + e.what());
  }
}

}  // namespace kelto::service
