#pragma once

#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <memory>

namespace kelto::service {

// The server side of HTTPS: the certificate chain and its private key (both PEM), read once; TLS 1.2 at least,
// OpenSSL's default ciphers, no compression, no renegotiation. Throws std::runtime_error with a message fit for the
// user when a file is missing or unreadable, or the key does not belong to the certificate.
std::shared_ptr<boost::asio::ssl::context> makeTlsServerContext(const std::filesystem::path& certificate,
                                                                const std::filesystem::path& privateKey);

}  // namespace kelto::service
