#pragma once

#include <string_view>

#include "ports/Streams.h"
#include "protocol/XmlDocument.h"

namespace kelto {

// Reading the driver service's replies, the same way for every call.

// The reply document; a reply that is not well-formed XML raises EKeltoException "Invalid response from server".
XmlDocument LoadReply(const TMemoryStream& Response);

// The reply's params/param/value/struct; raises EXmlError naming the first element that is missing.
const XmlElement& ReplyStruct(const XmlDocument& Reply);

// The first member of a struct with that name, or null.
const XmlElement* FirstMemberNamed(const XmlElement& Struct, std::string_view Name);

}  // namespace kelto
