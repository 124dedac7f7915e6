#pragma once

// Passwords as scrypt hashes: "scrypt$N$r$p$SALT$KEY" with the 16-byte salt and the 32-byte key in hex, so each
// stored hash names the cost it was made with and a later change of the cost leaves older hashes readable.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelto::service {

struct ScryptCost {
  // 16 MiB, and about 70 ms of one core for the two lanes, which run one after the other (PasswordHashBench).
  std::uint64_t n = 1 << 14;
  std::uint32_t r = 8;
  std::uint32_t p = 2;
};

// A stored hash that cannot be read: cut short, altered, or with a cost beyond what the service computes.
class PasswordHashFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The raw scrypt key of RFC 7914. Throws std::runtime_error when OpenSSL refuses the parameters.
std::string scryptKey(std::string_view password, std::string_view salt, const ScryptCost& cost, std::size_t length);

// A new hash with a fresh random salt.
std::string hashPassword(std::string_view password, const ScryptCost& cost);

// Whether the password is the one the stored hash was made from; the keys are compared in constant time.
// Throws PasswordHashFormatError for a stored text that is not such a hash.
bool verifyPassword(std::string_view password, std::string_view stored);

}  // namespace kelto::service
