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

}  // namespace kelto
