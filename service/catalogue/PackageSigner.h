#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kelto::service {

// Signs package statements with the service's ECDSA P-256 key (--signing-key): SHA-256, the DER signature
// "openssl dgst -sha256 -sign" writes, which the agent verifies against the key built into it.
class PackageSigner {
 public:
  // Throws std::runtime_error when the file is no PEM private key of the P-256 curve.
  static PackageSigner fromPemFile(const std::filesystem::path& keyFile);

  std::string signDer(std::string_view message) const;

 private:
  struct KeyFree {
    void operator()(void* key) const;
  };
  explicit PackageSigner(std::shared_ptr<void> key) : key_(std::move(key)) {}
  std::shared_ptr<void> key_;  // EVP_PKEY, read-only after loading, so request threads share it
};

// The SHA-256 of a file's bytes as 64 lower-case hex digits; throws std::runtime_error when it cannot be read.
std::string sha256FileHex(const std::filesystem::path& file);

}  // namespace kelto::service
