#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xml/XmlDocument.h"

namespace kelto {

// Building a call: the single struct of a new call, methodCall/methodName + params/param/value/struct.
XmlElement& BeginCall(XmlDocument& document, std::string_view methodName);

// Member appenders: each appends one member at the end of Struct.
// The caller's identifiers go as they stand (plain ASCII), an empty one as nil.
void AddSessionId(XmlElement& Struct, const std::string& SessionId);
void AddSystemId(XmlElement& Struct, const std::string& SystemId);
void AddIntegerMember(XmlElement& Struct, std::string_view MemberName, std::int64_t Value);
// A member whose value is the returned typed element (struct, array, ...), for nested layouts.
XmlElement& AddTypedMember(XmlElement& Struct, std::string_view MemberName, std::string_view TypeName);

// Reading a reply; every missing element raises EXmlError naming it.
// The reply's params/param/value/struct.
const XmlElement& ReplyStruct(const XmlDocument& Reply);
// The first member of a struct with that name, or null.
const XmlElement* FirstMemberNamed(const XmlElement& Struct, std::string_view Name);
// The member's value/<type> element.
const XmlElement& MemberValue(const XmlElement& Member, std::string_view Type);

}  // namespace kelto
