#pragma once

#include <string>

#include "protocol/XmlDocument.h"
#include "workflow/Package.h"

namespace kelto {

// The kelto.checkDrivers reply: the string of the first member named "sessionId", or the empty text when
// there is none.
std::string ReadSessionId(const XmlDocument& reply);

// The kelto.updateDrivers reply: the value/array/data element of the first member named "files", or null when
// the struct has no such member.
const XmlElement* FindSelection(const XmlDocument& reply);

// One package per value child of the selection's data element, in order.
TPackageList ReadPackages(const XmlElement& data);

// The text of an i4 as a 32-bit signed integer; raises EConvertError when it is none.
std::int32_t StrToInt32(const std::string& text);

}  // namespace kelto
