/*
 * Builds and reads the XML-RPC element layouts shared by the contract code. The call side appends
 * member, name and value chains under a struct. The reply side descends fixed paths through
 * RequiredChild, so any missing step raises.
 */
#include "contract/XmlRpcMembers.h"

#include "contract/MemberNames.h"

namespace kelto {
namespace {

XmlElement& AppendMemberValue(XmlElement& Struct, std::string_view MemberName) {
  XmlElement& member = Struct.AppendElement("member");
  member.AppendElement("name").SetText(std::string(MemberName));
  // Returns the value element empty, so the caller chooses which type element goes inside it.
  return member.AppendElement("value");
}

void AddIdentifier(XmlElement& Struct, std::string_view name, const std::string& value) {
  XmlElement& holder = AppendMemberValue(Struct, name);
  // An empty identifier becomes a nil element rather than an empty string element.
  if (value.empty())
    holder.AppendElement("nil");
  else
    holder.AppendElement("string").SetText(value);
}

}  // namespace

XmlElement& BeginCall(XmlDocument& document, std::string_view methodName) {
  // DocumentElement is dereferenced without a check, so the document must already have its root
  // element.
  XmlElement& root = *document.DocumentElement();
  root.AppendElement("methodName").SetText(std::string(methodName));
  return root.AppendElement("params").AppendElement("param").AppendElement("value").AppendElement("struct");
}

void AddSessionId(XmlElement& Struct, const std::string& SessionId) {
  AddIdentifier(Struct, contract::kSessionIdMember, SessionId);
}

void AddSystemId(XmlElement& Struct, const std::string& SystemId) {
  AddIdentifier(Struct, contract::kSystemIdMember, SystemId);
}

void AddIntegerMember(XmlElement& Struct, std::string_view MemberName, std::int64_t Value) {
  AppendMemberValue(Struct, MemberName).AppendElement("i4").SetText(std::to_string(Value));
}

XmlElement& AddTypedMember(XmlElement& Struct, std::string_view MemberName, std::string_view TypeName) {
  return AppendMemberValue(Struct, MemberName).AppendElement(std::string(TypeName));
}

const XmlElement& ReplyStruct(const XmlDocument& Reply) {
  // A reply with no root element is reported as a missing params element.
  if (Reply.DocumentElement() == nullptr) throw EXmlError("Element \"params\" not found");
  return Reply.DocumentElement()->RequiredChild("params").RequiredChild("param").RequiredChild("value").RequiredChild(
      "struct");
}

const XmlElement* FirstMemberNamed(const XmlElement& Struct, std::string_view Name) {
  for (const XmlElement* member : Struct.Members())
    if (member->RequiredChild("name").Text() == Name) return member;
  return nullptr;
}

const XmlElement& MemberValue(const XmlElement& Member, std::string_view Type) {
  return Member.RequiredChild("value").RequiredChild(Type);
}

}  // namespace kelto
