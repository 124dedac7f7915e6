/*
 * Makes session ids from 16 bytes that getrandom supplies, written as hex, and checks that a text
 * has exactly that shape.
 */
#include "storage/SessionId.h"

#include <sys/random.h>

#include <stdexcept>

namespace kelto::service {

std::string newSessionId() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so it is called until all 16 have arrived; a
  // failure throws rather than return a partly filled id.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) throw std::runtime_error("getrandom failed");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    // High nibble first, so each byte gives two digits and 16 bytes give 32.
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

bool isSessionId(std::string_view text) {
  // Upper-case hex is rejected, matching what newSessionId writes.
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace kelto::service
