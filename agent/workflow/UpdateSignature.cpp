#include "workflow/UpdateSignature.h"

#include <algorithm>

#include "workflow/BuiltInKeys.h"

namespace kelto {
namespace {

// AlgorithmIdentifier id-ecPublicKey with the named curve prime256v1, then the BIT STRING header of a 65-byte point.
constexpr std::uint8_t kP256SpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                            0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                            0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

// Reads one DER element of the expected tag with a short or one-byte long length; advances Der past it.
std::optional<std::string_view> ReadElement(std::string_view& Der, std::uint8_t Tag) {
  if (Der.size() < 2 || static_cast<std::uint8_t>(Der[0]) != Tag) return std::nullopt;
  size_t length = static_cast<std::uint8_t>(Der[1]);
  size_t header = 2;
  if (length == 0x81) {
    if (Der.size() < 3 || static_cast<std::uint8_t>(Der[2]) < 0x80) return std::nullopt;
    length = static_cast<std::uint8_t>(Der[2]);
    header = 3;
  } else if (length > 0x80) {
    return std::nullopt;
  }
  if (Der.size() - header < length) return std::nullopt;
  std::string_view content = Der.substr(header, length);
  Der.remove_prefix(header + length);
  return content;
}

// A positive DER INTEGER of at most 32 significant bytes, right-aligned into Out.
bool CopyInteger(std::string_view Integer, std::uint8_t* Out) {
  if (Integer.empty() || (static_cast<std::uint8_t>(Integer[0]) & 0x80) != 0) return false;
  if (Integer.size() > 1 && Integer[0] == 0 && (static_cast<std::uint8_t>(Integer[1]) & 0x80) == 0) return false;
  if (Integer[0] == 0) Integer.remove_prefix(1);
  if (Integer.size() > 32) return false;
  std::fill(Out, Out + 32, 0);
  std::copy(Integer.begin(), Integer.end(), Out + 32 - Integer.size());
  return std::any_of(Out, Out + 32, [](std::uint8_t b) { return b != 0; });
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<TP256PublicKey> ParseP256PublicKey(std::string_view Der) {
  if (Der.size() != sizeof(kP256SpkiPrefix) + 64 ||
      !std::equal(std::begin(kP256SpkiPrefix), std::end(kP256SpkiPrefix), Der.begin(),
                  [](std::uint8_t expected, char actual) { return expected == static_cast<std::uint8_t>(actual); }))
    return std::nullopt;
  TP256PublicKey key;
  std::copy(Der.begin() + sizeof(kP256SpkiPrefix), Der.end(), key.begin());
  return key;
}

std::optional<TP256Signature> ParseP256Signature(std::string_view Der) {
  std::optional<std::string_view> sequence = ReadElement(Der, 0x30);
  if (!sequence || !Der.empty()) return std::nullopt;
  std::optional<std::string_view> r = ReadElement(*sequence, 0x02);
  std::optional<std::string_view> s = r ? ReadElement(*sequence, 0x02) : std::nullopt;
  TP256Signature signature;
  if (!s || !sequence->empty() || !CopyInteger(*r, signature.data()) || !CopyInteger(*s, signature.data() + 32))
    return std::nullopt;
  return signature;
}

std::optional<std::string> HexToBytes(std::string_view Hex) {
  if (Hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(Hex.size() / 2);
  for (size_t i = 0; i < Hex.size(); i += 2) {
    const int high = HexDigit(Hex[i]);
    const int low = HexDigit(Hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

std::string BuiltInUpdatePublicKey() {
  return HexToBytes(kUpdatePublicKeyHex).value_or(std::string());
}

std::string BuiltInPackagePublicKey() {
  return HexToBytes(kPackagePublicKeyHex).value_or(std::string());
}

}  // namespace kelto
