#include "workflow/VersionCheck.h"

#include "workflow/SelectionReply.h"
#include "workflow/ServiceReply.h"

namespace kelto {

TUpdateOffer DecideUpdate(const TCompatibilityInfo& Info, std::uint32_t AgentVersion) {
  if (Info.MinProtocolVersion > kProtocolVersion || AgentVersion < Info.MinSoftwareVersion)
    return TUpdateOffer::Required;
  if (AgentVersion < Info.SoftwareVersion) return TUpdateOffer::Offered;
  return TUpdateOffer::None;
}

TCompatibilityInfo ReadCompatibilityInfo(const XmlDocument& Reply) {
  TCompatibilityInfo info;
  for (const XmlElement* member : ReplyStruct(Reply).Members()) {
    const std::string& name = member->RequiredChild("name").Text();
    std::uint32_t* field = name == "minProtocolVersion"   ? &info.MinProtocolVersion
                           : name == "minSoftwareVersion" ? &info.MinSoftwareVersion
                           : name == "softwareVersion"    ? &info.SoftwareVersion
                                                          : nullptr;
    // A negative number counts as its unsigned 32-bit value: -1 is 0xFFFFFFFF.
    if (field != nullptr)
      *field = static_cast<std::uint32_t>(StrToInt32(member->RequiredChild("value").RequiredChild("i4").Text()));
  }
  return info;
}

}  // namespace kelto
