/*
 * Builds a server TLS context in a fixed order: protocol floor and options first, then the
 * certificate chain, then the private key checked against it. Each file is read whole into memory;
 * failures become std::runtime_error naming the option and the file, with OpenSSL's own reason
 * where one is queued.
 */
#include "http/TlsContext.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace kelto::service {

namespace ssl = boost::asio::ssl;

namespace {

// The first OpenSSL error queued, or what was attempted when there is none.
std::string openSslReason(const std::string& fallback) {
  // Peek then clear: the earliest error is the one reported, and clearing keeps stale errors out
  // of the next reason.
  const unsigned long code = ERR_peek_error();
  ERR_clear_error();
  if (!code) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::string readWhole(const std::filesystem::path& file, const char* option) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(std::string(option) + " " + file.string() + ": cannot be read");
  // Reads to end of file; reaching eof is not an error, so only bad() is checked.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error(std::string(option) + " " + file.string() + ": cannot be read");
  return text;
}

// Wipes the key's text however the loading ends.
struct WipedText {
  std::string text;
  // Zeroes the string's buffer when it goes out of scope, on return and on exception alike.
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

std::shared_ptr<ssl::context> makeTlsServerContext(const std::filesystem::path& certificate,
                                                   const std::filesystem::path& privateKey) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* handle = context->native_handle();
  if (!SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION))
    throw std::runtime_error("TLS: " + openSslReason("cannot require TLS 1.2"));
  context->set_options(ssl::context::default_workarounds | ssl::context::no_compression | SSL_OP_NO_RENEGOTIATION);
  // A held call keeps its connection open for minutes: no idle read and write buffers meanwhile.
  SSL_CTX_set_mode(handle, SSL_MODE_RELEASE_BUFFERS);

  const std::string chain = readWhole(certificate, "--tls-cert");
  boost::system::error_code ec;
  // The error_code form keeps asio from throwing its own exception, so the message can name
  // --tls-cert and the file.
  context->use_certificate_chain(boost::asio::buffer(chain), ec);
  if (ec)
    throw std::runtime_error("--tls-cert " + certificate.string() + ": not a PEM certificate chain (" +
                             openSslReason(ec.message()) + ")");

  // Declared before bio, so it is destroyed after it: the memory BIO reads straight from this
  // text.
  const WipedText keyText{readWhole(privateKey, "--tls-key")};
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(keyText.text.data(), static_cast<int>(keyText.text.size())), BIO_free);
  // No pass phrase: an encrypted key would otherwise make OpenSSL ask for one on the terminal.
  const auto noPassPhrase = [](char*, int, int, void*) { return 0; };
  // A failed BIO yields no key, which ends in the same error as an unreadable key.
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassPhrase, nullptr) : nullptr, EVP_PKEY_free);
  if (!key)
    throw std::runtime_error("--tls-key " + privateKey.string() + ": not an unencrypted PEM private key (" +
                             openSslReason("no key found") + ")");
  // The check compares the key with the certificate already loaded, so the certificate must be
  // loaded first.
  if (SSL_CTX_use_PrivateKey(handle, key.get()) != 1 || SSL_CTX_check_private_key(handle) != 1) {
    // The message here is fixed, so the queued OpenSSL errors are dropped rather than left for a
    // later reason.
    ERR_clear_error();
    throw std::runtime_error("--tls-key " + privateKey.string() + " does not belong to the certificate in --tls-cert " +
                             certificate.string());
  }
  return context;
}

}  // namespace kelto::service
