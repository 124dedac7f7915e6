/*
 * Hashes passwords with scrypt into self-describing text of the form "scrypt$N$r$p$SALT$KEY" and
 * checks a password against such text. hashPassword draws a random salt, derives a key through
 * scryptKey and formats cost, salt and key with stored. verifyPassword goes the other way: fields
 * splits the text on '$', parseNumber bounds each cost field, and fromHex decodes salt and key. It
 * then derives a key with the stored cost and compares it with sameSecret.
 */
#include "accounts/PasswordHash.h"

#include "accounts/Secrets.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <vector>

namespace kelto::service {

namespace {

// These caps bound only what verifyPassword accepts from a stored hash; hashPassword takes its
// cost as given.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;
constexpr std::uint64_t kMaxN = std::uint64_t{1} << 20;
constexpr std::uint32_t kMaxR = 32;
constexpr std::uint32_t kMaxP = 16;
// What scrypt may allocate: the cost the parser admits, 128 * r * N bytes, and its own buffers beside.
constexpr std::uint64_t kMaxMemory = std::uint64_t{1} << 30;

// Accepts only plain decimal text from 1 to max: "16384" gives 16384, while "0", "+5", " 5",
// "16384x" or a value that overflows Number all throw.
template <typename Number>
Number parseNumber(std::string_view text, Number max) {
  Number value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > max)
    throw PasswordHashFormatError("a password hash's cost is out of range");
  return value;
}

// Each pair of hex digits becomes one byte, in either case: "0aFF" gives the bytes 0x0a and 0xff.
std::string fromHex(std::string_view hex) {
  if (hex.size() % 2) throw PasswordHashFormatError("a password hash has an odd number of hex digits");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (ec != std::errc() || end != hex.data() + i + 2)
      throw PasswordHashFormatError("a password hash has a character that is not a hex digit");
    out += static_cast<char>(value);
  }
  return out;
}

// Empty fields are kept, so "a$$b" gives "a", "", "b" and a trailing '$' adds an empty last field;
// text without '$' is one field.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const auto end = text.find('$', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// The default cost gives "scrypt$16384$8$2$" followed by 32 hex digits of salt and 64 of key, the
// layout verifyPassword expects.
std::string stored(const ScryptCost& cost, std::string_view salt, std::string_view key) {
  const auto hex = [](std::string_view bytes) {
    return toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  };
  return "scrypt$" + std::to_string(cost.n) + "$" + std::to_string(cost.r) + "$" + std::to_string(cost.p) + "$" +
         hex(salt) + "$" + hex(key);
}

}  // namespace

// OpenSSL writes the key into the pre-sized string in place; kMaxMemory is its memory limit, so a
// cost needing more makes the call fail and this throw.
std::string scryptKey(std::string_view password, std::string_view salt, const ScryptCost& cost, std::size_t length) {
  std::string key(length, '\0');
  if (EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                     cost.n, cost.r, cost.p, kMaxMemory, reinterpret_cast<unsigned char*>(key.data()), key.size()) != 1)
    throw std::runtime_error("scrypt refused its parameters");
  return key;
}

std::string hashPassword(std::string_view password, const ScryptCost& cost) {
  std::string salt(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
    throw std::runtime_error("the random generator failed");
  return stored(cost, salt, scryptKey(password, salt, cost, kKeyBytes));
}

bool verifyPassword(std::string_view password, std::string_view storedHash) {
  const auto parts = fields(storedHash);
  // The prefix is matched exactly and case-sensitively.
  if (parts.size() != 6 || parts[0] != "scrypt") throw PasswordHashFormatError("not a scrypt password hash");
  ScryptCost cost;
  cost.n = parseNumber<std::uint64_t>(parts[1], kMaxN);
  cost.r = parseNumber<std::uint32_t>(parts[2], kMaxR);
  cost.p = parseNumber<std::uint32_t>(parts[3], kMaxP);
  // n & (n - 1) clears the lowest set bit, so it is zero only for powers of two: 16384 passes,
  // while 12 & 11 = 8 throws.
  if (cost.n < 2 || (cost.n & (cost.n - 1))) throw PasswordHashFormatError("a password hash's N is not a power of two");
  const std::string salt = fromHex(parts[4]);
  const std::string key = fromHex(parts[5]);
  if (salt.size() != kSaltBytes || key.size() != kKeyBytes)
    throw PasswordHashFormatError("a password hash's salt or key has the wrong length");
  // The key length comes from the stored hash, which has already been checked to be 32 bytes.
  return sameSecret(scryptKey(password, salt, cost, key.size()), key);
}

}  // namespace kelto::service
