/*
 * Builds the XML-RPC call documents for the service's methods. Each encoder starts a new call,
 * writes the method name, then the caller's session and system identifiers into the single params
 * struct, then its own members. BeginCheckDriversCall stops after the identifiers and returns the
 * struct so the caller can append the rest, while the other encoders return finished documents.
 */
#include "contract/Calls.h"

#include "contract/Endpoints.h"
#include "contract/MemberNames.h"
#include "contract/XmlRpcMembers.h"

namespace kelto::contract {
namespace {

// The identifiers go in before anything method-specific, so in every call built here sessionId and
// systemId are the struct's first two members.
XmlElement& BeginCallFrom(XmlDocument& Document, std::string_view Method, const TCaller& Caller) {
  XmlElement& members = BeginCall(Document, Method);
  AddSessionId(members, Caller.SessionId);
  AddSystemId(members, Caller.SystemId);
  return members;
}

XmlDocument CallerOnly(std::string_view Method, const TCaller& Caller) {
  XmlDocument call = XmlDocument::NewCall();
  BeginCallFrom(call, Method, Caller);
  return call;
}

}  // namespace

XmlDocument EncodeCheckCompatibilityCall(const TCheckCompatibilityCall& Call) {
  XmlDocument call = XmlDocument::NewCall();
  XmlElement& members = BeginCallFrom(call, kCheckCompatibilityMethod, Call.Caller);
  AddIntegerMember(members, kProtocolVersionMember, static_cast<std::int32_t>(Call.ProtocolVersion));
  AddIntegerMember(members, kSoftwareVersionMember, static_cast<std::int32_t>(Call.SoftwareVersion));
  return call;
}

XmlDocument EncodeUpdateSoftwareCall(const TCaller& Caller) {
  return CallerOnly(kUpdateSoftwareMethod, Caller);
}

XmlDocument EncodeUpdateDriversCall(const TCaller& Caller) {
  return CallerOnly(kUpdateDriversMethod, Caller);
}

XmlElement& BeginCheckDriversCall(XmlDocument& Document, const TCaller& Caller) {
  return BeginCallFrom(Document, kCheckDriversMethod, Caller);
}

}  // namespace kelto::contract
