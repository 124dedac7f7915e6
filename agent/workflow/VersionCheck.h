#pragma once

#include <cstdint>
#include <string>

#include "protocol/XmlDocument.h"

namespace kelto {

// The reply of kelto.checkCompatibility; a member the service leaves out stays 0.
struct TCompatibilityInfo {
  std::uint32_t MinProtocolVersion = 0;
  std::uint32_t MinSoftwareVersion = 0;
  std::uint32_t SoftwareVersion = 0;
};

// The protocol this agent speaks (1.13).
inline constexpr std::uint32_t kProtocolVersion = 65549;
// The agent's version number when its executable carries no version resource.
inline constexpr std::uint32_t kNoVersionResource = 0xFFFFFFFF;

enum class TUpdateOffer {
  None,      // this agent is current: go on with the driver search
  Offered,   // a newer agent exists; the user may decline and go on
  Required,  // the service no longer serves this agent
};

// All comparisons unsigned 32-bit, as the service numbers its versions.
TUpdateOffer DecideUpdate(const TCompatibilityInfo& Info, std::uint32_t AgentVersion);

// Reads the three version members of a checked reply; a later member of the same name wins.
// Raises EXmlError for a missing params/param/value/struct and EConvertError for a number that is none.
TCompatibilityInfo ReadCompatibilityInfo(const XmlDocument& Reply);

}  // namespace kelto
