#pragma once

#include "ports/Streams.h"
#include "xml/XmlDocument.h"

namespace kelto {

// The reply document; a reply that is not well-formed XML raises EKeltoException "Invalid response from server".
// What it says is read through the contract's decoders (contract/Replies.h).
XmlDocument LoadReply(const TMemoryStream& Response);

}  // namespace kelto
