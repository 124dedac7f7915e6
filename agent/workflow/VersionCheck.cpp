#include "workflow/VersionCheck.h"

#include "contract/Replies.h"

namespace kelto {

TUpdateOffer DecideUpdate(const TCompatibilityInfo& Info, std::uint32_t AgentVersion) {
  if (Info.MinProtocolVersion > kProtocolVersion || AgentVersion < Info.MinSoftwareVersion)
    return TUpdateOffer::Required;
  if (AgentVersion < Info.SoftwareVersion) return TUpdateOffer::Offered;
  return TUpdateOffer::None;
}

TCompatibilityInfo ReadCompatibilityInfo(const XmlDocument& Reply) {
  const contract::TCompatibilityReply reply = contract::DecodeCheckCompatibilityReply(Reply);
  return {reply.MinProtocolVersion, reply.MinSoftwareVersion, reply.SoftwareVersion};
}

}  // namespace kelto
