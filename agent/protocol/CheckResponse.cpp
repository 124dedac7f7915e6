#include "contract/Replies.h"
#include "ports/KeltoException.h"
#include "protocol/XmlRpc.h"

namespace kelto {

void CheckResponse(const XmlDocument& Document, bool AllowEmpty) {
  if (!Document.DocumentElement()) {
    if (AllowEmpty) return;
    throw EKeltoException(kErrorParsingResponse);
  }
  if (const std::optional<contract::TFault> fault = contract::DecodeFault(Document))
    throw EKeltoException("Error " + fault->Code + " - " + fault->Text);
}

}  // namespace kelto
