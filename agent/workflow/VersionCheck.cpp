#include "workflow/VersionCheck.h"

#include <charconv>

#include "protocol/KeltoException.h"

namespace kelto {

TUpdateOffer DecideUpdate(const TCompatibilityInfo& Info, std::uint32_t AgentVersion) {
  if (Info.MinProtocolVersion > kProtocolVersion || AgentVersion < Info.MinSoftwareVersion)
    return TUpdateOffer::Required;
  if (AgentVersion < Info.SoftwareVersion) return TUpdateOffer::Offered;
  return TUpdateOffer::None;
}

std::uint32_t ParseIntegerLow32(const std::string& Text) {
  const char* first = Text.data();
  const char* last = first + Text.size();
  if (first != last && *first == '+') ++first;  // from_chars takes '-' but not '+'
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last || (first != Text.data() && *first == '-'))
    throw EConvertError("'" + Text + "' is not a valid integer value");
  return static_cast<std::uint32_t>(value);
}

TCompatibilityInfo ReadCompatibilityInfo(const XmlDocument& Reply) {
  TCompatibilityInfo info;
  if (Reply.DocumentElement() == nullptr) throw EXmlError("Element \"params\" not found");
  const XmlElement& reply = Reply.DocumentElement()->RequiredChild("params").RequiredChild("param").RequiredChild(
      "value").RequiredChild("struct");
  for (const XmlElement* member : reply.Members()) {
    const std::string& name = member->RequiredChild("name").Text();
    std::uint32_t* field = name == "minProtocolVersion"   ? &info.MinProtocolVersion
                           : name == "minSoftwareVersion" ? &info.MinSoftwareVersion
                           : name == "softwareVersion"    ? &info.SoftwareVersion
                                                          : nullptr;
    if (field != nullptr) *field = ParseIntegerLow32(member->RequiredChild("value").RequiredChild("i4").Text());
  }
  return info;
}

}  // namespace kelto
