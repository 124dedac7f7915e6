/*
 * Loads the service's signing key from a PEM file, accepting only an EC key on the P-256 curve,
 * and signs messages with it over SHA-256. The key lives in a shared_ptr whose deleter frees it
 * through OpenSSL, so copies of a signer share one key. sha256FileHex needs no signer and hashes a
 * file in 64 KiB chunks.
 */
#include "catalogue/PackageSigner.h"

#include "contract/PackageStatement.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace kelto::service {

namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

bool isP256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char curve[64] = {};
  size_t length = 0;
  // The curve is read by its group name; only the prime256v1 short name passes, so other EC curves
  // are refused.
  return EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &length) == 1 &&
         std::string_view(curve, length) == SN_X9_62_prime256v1;
}

}  // namespace

void PackageSigner::KeyFree::operator()(void* key) const {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key));
}

PackageSigner PackageSigner::fromPemFile(const std::filesystem::path& keyFile) {
  std::FILE* file = std::fopen(keyFile.c_str(), "rb");
  if (!file) throw std::runtime_error("--signing-key " + keyFile.string() + ": cannot be read");
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  // The key is owned before it is checked, so a key of the wrong kind is freed when the exception
  // below leaves.
  std::shared_ptr<void> owned(key, KeyFree{});
  if (!key || !isP256(key))
    throw std::runtime_error("--signing-key " + keyFile.string() + ": not a PEM private key of the P-256 curve");
  return PackageSigner(std::move(owned));
}

std::string PackageSigner::signDer(std::string_view message) const {
  DigestContext context(EVP_MD_CTX_new());
  size_t length = 0;
  // The first EVP_DigestSign, with no output buffer, only reports the largest signature length.
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key_.get())) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1)
    throw std::runtime_error("signing failed");
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("signing failed");
  // A DER ECDSA signature varies in length, so the buffer is cut to what the second call wrote.
  signature.resize(length);
  return signature;
}

std::string sha256FileHex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  DigestContext context(EVP_MD_CTX_new());
  if (!in || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error(file.string() + ": cannot be read");
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read at end of file fills only part of the buffer and fails the stream, but gcount
    // still counts those bytes, so they are hashed before the loop ends.
    if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  // bad marks a real read error; reaching the end of the file alone is normal.
  if (in.bad()) throw std::runtime_error(file.string() + ": cannot be read");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return kelto::BytesToHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace kelto::service
