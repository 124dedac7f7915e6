#include "ports/KeltoException.h"
#include "protocol/XmlRpc.h"

namespace kelto {

void CheckResponse(const XmlDocument& Document, bool AllowEmpty) {
  const XmlElement* root = Document.DocumentElement();
  if (!root) {
    if (AllowEmpty) return;
    throw EKeltoException(kErrorParsingResponse);
  }
  const XmlElement* fault = root->FindChild("fault");
  if (!fault) return;
  const std::vector<const XmlElement*> members = fault->RequiredChild("value").RequiredChild("struct").Members();
  // A fault without both members is not raised; the caller then fails on the missing params.
  if (members.size() < 2) return;
  // By position, as the standard orders them: faultCode, faultString.
  const std::string& code = members[0]->RequiredChild("value").RequiredChild("int").Text();
  const std::string& text = members[1]->RequiredChild("value").RequiredChild("string").Text();
  throw EKeltoException("Error " + code + " - " + text);
}

}  // namespace kelto
