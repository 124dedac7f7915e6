#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelto {

// A P-256 public key as its two 32-byte big-endian coordinates X then Y.
using TP256PublicKey = std::array<std::uint8_t, 64>;
// An ECDSA P-256 signature as r then s, each 32 bytes big-endian (the form CNG verifies).
using TP256Signature = std::array<std::uint8_t, 64>;

// The key from a DER SubjectPublicKeyInfo of an uncompressed P-256 point (what "openssl pkey -pubout -outform DER"
// writes); nothing for any other key.
std::optional<TP256PublicKey> ParseP256PublicKey(std::string_view Der);

// The signature from its DER SEQUENCE { INTEGER r, INTEGER s }; nothing when it is malformed or out of range.
std::optional<TP256Signature> ParseP256Signature(std::string_view Der);

// Hexadecimal digits to bytes; nothing when the text is not pairs of hex digits.
std::optional<std::string> HexToBytes(std::string_view Hex);

// The update key built into the agent (the KELTO_UPDATE_PUBLIC_KEY build setting), as DER bytes;
// empty when the build carries none, and then no update verifies.
std::string BuiltInUpdatePublicKey();

// The package key built into the agent (the KELTO_PACKAGE_PUBLIC_KEY build setting), as DER bytes; empty when the
// build carries none, and then packages are installed unverified.
std::string BuiltInPackagePublicKey();

}  // namespace kelto
