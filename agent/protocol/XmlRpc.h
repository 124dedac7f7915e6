#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/XmlDocument.h"

namespace kelto {

// The single struct of a new call: methodCall/methodName + params/param/value/struct.
XmlElement& BeginCall(XmlDocument& document, std::string_view methodName);

// Member appenders: each appends one member at the end of Struct.
void AddSessionId(XmlElement& Struct, const std::string& SessionId);
void AddSystemId(XmlElement& Struct, const std::string& SystemId);
void AddMember(XmlElement& Struct, const std::string& MemberName, const std::string& MemberText, bool AsDate);
void AddParam(XmlElement& Struct, const std::string& MemberName, const std::string& MemberText, bool AsBase64);
void AddIntegerMember(XmlElement& Struct, const std::string& MemberName, std::int64_t Value);
// A member whose value is the returned typed element (struct, array, ...), for nested layouts.
XmlElement& AddTypedMember(XmlElement& Struct, const std::string& MemberName, std::string_view TypeName);

// Keeps the bytes 0x20..0x7F, drops every other: valid UTF-8 whatever the code page.
std::string UTF8Safe(std::string_view Text);
// "M-d-yyyy" driver date to the dateTime.iso8601 text; raises EConvertError when it is no such date.
std::string FormatXMLRPCDate(std::string_view Text);
// The same with the year that places a two-digit year (the window runs from CurrentYear - 50 for a century).
std::string FormatXMLRPCDate(std::string_view Text, int CurrentYear);
std::string Base64Encode(std::string_view bytes);

// Raises the service's fault, or an empty reply unless AllowEmpty, as EKeltoException.
void CheckResponse(const XmlDocument& Document, bool AllowEmpty);

}  // namespace kelto
