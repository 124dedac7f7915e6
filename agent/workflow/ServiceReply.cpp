#include "workflow/ServiceReply.h"

#include "ports/KeltoException.h"

namespace kelto {

XmlDocument LoadReply(const TMemoryStream& Response) {
  try {
    return XmlDocument::Load(Response.Bytes());
  } catch (const EXmlError&) {
    throw EKeltoException(kInvalidResponse);
  }
}

const XmlElement& ReplyStruct(const XmlDocument& Reply) {
  if (Reply.DocumentElement() == nullptr) throw EXmlError("Element \"params\" not found");
  return Reply.DocumentElement()->RequiredChild("params").RequiredChild("param").RequiredChild("value").RequiredChild(
      "struct");
}

const XmlElement* FirstMemberNamed(const XmlElement& Struct, std::string_view Name) {
  for (const XmlElement* member : Struct.Members())
    if (member->RequiredChild("name").Text() == Name) return member;
  return nullptr;
}

}  // namespace kelto
