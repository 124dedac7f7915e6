#include "ports/AnsiText.h"
#include "protocol/XmlRpc.h"

namespace kelto {

void AddMember(XmlElement& Struct, const std::string& MemberName, const std::string& MemberText, bool AsDate) {
  if (MemberText.empty()) {
    AddTypedMember(Struct, MemberName, "nil");
    return;
  }
  AddTypedMember(Struct, MemberName, AsDate ? "dateTime.iso8601" : "string").SetText(AnsiToUtf8(MemberText));
}

void AddParam(XmlElement& Struct, const std::string& MemberName, const std::string& MemberText, bool AsBase64) {
  if (AsBase64)
    AddTypedMember(Struct, MemberName, "base64").SetText(Base64Encode(MemberText));
  else
    AddTypedMember(Struct, MemberName, "string").SetText(UTF8Safe(MemberText));
}

std::string UTF8Safe(std::string_view Text) {
  std::string result;
  result.reserve(Text.size());
  for (unsigned char c : Text)
    if (c >= 0x20 && c <= 0x7F) result.push_back(static_cast<char>(c));
  return result;
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], rest == 2 ? kAlphabet[(v >> 6) & 63] : '=', '='};
  }
  return out;
}

}  // namespace kelto
