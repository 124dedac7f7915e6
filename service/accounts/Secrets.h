#pragma once

// Random tokens and what the service keeps of them.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelto::service {

// `bytes` bytes from OpenSSL's generator, as lower-case hex. Throws std::runtime_error when it has none to give.
std::string randomToken(std::size_t bytes = 32);

// SHA-256 as lower-case hex: what is stored of a session or API token, so the table alone opens nothing.
std::string sha256Hex(std::string_view text);

// Compares in time that depends on the lengths only, not on where the texts differ.
bool sameSecret(std::string_view a, std::string_view b);

std::string toHex(const unsigned char* bytes, std::size_t size);

}  // namespace kelto::service
