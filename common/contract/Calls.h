#pragma once

#include <cstdint>
#include <string>

#include "xml/XmlDocument.h"

namespace kelto::contract {

// Who calls: every call carries both, an empty one as nil.
struct TCaller {
  std::string SessionId;
  std::string SystemId;
};

struct TCheckCompatibilityCall {
  TCaller Caller;
  std::uint32_t ProtocolVersion = 0;
  std::uint32_t SoftwareVersion = 0;  // sent as a signed i4: 0xFFFFFFFF goes as -1
};

XmlDocument EncodeCheckCompatibilityCall(const TCheckCompatibilityCall& Call);
XmlDocument EncodeUpdateSoftwareCall(const TCaller& Caller);
XmlDocument EncodeUpdateDriversCall(const TCaller& Caller);
// kelto.checkDrivers up to the caller's members; the hardware report appends the rest to the returned struct.
XmlElement& BeginCheckDriversCall(XmlDocument& Document, const TCaller& Caller);

}  // namespace kelto::contract
