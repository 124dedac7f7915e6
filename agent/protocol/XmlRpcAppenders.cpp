#include "ports/AnsiText.h"
#include "ports/KeltoException.h"
#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

XmlElement& AppendMemberValue(XmlElement& Struct, const std::string& MemberName) {
  XmlElement& member = Struct.AppendElement("member");
  member.AppendElement("name").SetText(MemberName);
  return member.AppendElement("value");
}

void AddIdentifier(XmlElement& Struct, const char* name, const std::string& value) {
  XmlElement& holder = AppendMemberValue(Struct, name);
  if (value.empty())
    holder.AppendElement("nil");
  else
    holder.AppendElement("string").SetText(value);
}

}  // namespace

XmlElement& BeginCall(XmlDocument& document, std::string_view methodName) {
  XmlElement& root = *document.DocumentElement();
  root.AppendElement("methodName").SetText(std::string(methodName));
  return root.AppendElement("params").AppendElement("param").AppendElement("value").AppendElement("struct");
}

void AddSessionId(XmlElement& Struct, const std::string& SessionId) {
  AddIdentifier(Struct, "sessionId", SessionId);
}

void AddSystemId(XmlElement& Struct, const std::string& SystemId) {
  AddIdentifier(Struct, "systemId", SystemId);
}

void AddMember(XmlElement& Struct, const std::string& MemberName, const std::string& MemberText, bool AsDate) {
  XmlElement& holder = AppendMemberValue(Struct, MemberName);
  if (MemberText.empty()) {
    holder.AppendElement("nil");
    return;
  }
  holder.AppendElement(AsDate ? "dateTime.iso8601" : "string").SetText(AnsiToUtf8(MemberText));
}

void AddParam(XmlElement& Struct, const std::string& MemberName, const std::string& MemberText, bool AsBase64) {
  XmlElement& holder = AppendMemberValue(Struct, MemberName);
  if (AsBase64)
    holder.AppendElement("base64").SetText(Base64Encode(MemberText));
  else
    holder.AppendElement("string").SetText(UTF8Safe(MemberText));
}

void AddIntegerMember(XmlElement& Struct, const std::string& MemberName, std::int64_t Value) {
  AppendMemberValue(Struct, MemberName).AppendElement("i4").SetText(std::to_string(Value));
}

XmlElement& AddTypedMember(XmlElement& Struct, const std::string& MemberName, std::string_view TypeName) {
  return AppendMemberValue(Struct, MemberName).AppendElement(std::string(TypeName));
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
