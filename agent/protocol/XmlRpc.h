#pragma once

#include <string>
#include <string_view>

#include "contract/XmlRpcMembers.h"

namespace kelto {

// The agent's member appenders for its own texts (calls and their shared members: contract/XmlRpcMembers.h).
// AddMember converts from the ANSI code page; AddParam keeps printable ASCII or encodes base64.
void AddMember(XmlElement& Struct, const std::string& MemberName, const std::string& MemberText, bool AsDate);
void AddParam(XmlElement& Struct, const std::string& MemberName, const std::string& MemberText, bool AsBase64);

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
