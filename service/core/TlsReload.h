#pragma once

#include "http/HttpServer.h"
#include "http/RequestLog.h"

#include <filesystem>

namespace kelto::service {

// Reads the certificate and key again (a renewed pair, on SIGHUP) for the connections that come next; open ones,
// held calls among them, keep what they were admitted with. A pair that cannot serve leaves the current one in
// place, and the log says why.
void reloadTlsCertificate(HttpServer& server, const std::filesystem::path& certificate,
                          const std::filesystem::path& privateKey, RequestLog& log);

}  // namespace kelto::service
