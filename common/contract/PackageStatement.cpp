/*
 * Builds the line-by-line text that the service signs for a package and turns bytes into
 * lower-case hex. A claim is refused when any of its fields could inject an extra line.
 */
#include "contract/PackageStatement.h"

#include <algorithm>

namespace kelto {
namespace {

constexpr std::string_view kHeader = "kelto-package-statement 1\n";

bool FitsOneLine(std::string_view Field) {
  // The view has an explicit length of three so that the NUL is part of the set. A plain literal
  // would end at it.
  return Field.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsSha256Hex(std::string_view Hex) {
  return Hex.size() == 64 &&
         std::all_of(Hex.begin(), Hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<std::string> PackageStatement(const TPackageClaim& Claim) {
  if (!IsSha256Hex(Claim.Sha256Hex) || !FitsOneLine(Claim.FileName) || !FitsOneLine(Claim.HardwareId) ||
      !std::all_of(Claim.InfFiles.begin(), Claim.InfFiles.end(), FitsOneLine))
    return std::nullopt;
  std::string text(kHeader);
  text += "file: " + Claim.FileName + "\n";
  text += "size: " + std::to_string(Claim.Size) + "\n";
  text += "sha256: " + Claim.Sha256Hex + "\n";
  text += "hardware-id: " + Claim.HardwareId + "\n";
  // Writes one inf line per entry, in list order, so reordering InfFiles changes the text. An
  // empty list adds no lines.
  for (const std::string& inf : Claim.InfFiles) text += "inf: " + inf + "\n";
  return text;
}

std::string BytesToHex(std::string_view Bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(Bytes.size() * 2);
  for (unsigned char b : Bytes) {
    // The high nibble goes first, so byte 0xA5 gives "a5".
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

}  // namespace kelto
