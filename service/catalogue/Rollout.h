#pragma once

// Which ring a machine is in and which packages it is offered: a pilot package only to the pilot ring, a paused or
// blocked one to nobody.

#include "catalogue/PausedPackages.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::service {

// The ring the settings' rules put a machine in: "pilot" when a pattern matches its host name or its system id
// ('*' any run of characters, '?' one; letters in either case), else "broad".
std::string ringByRules(const std::vector<std::string>& pilotPatterns, std::string_view hostName,
                        std::string_view systemId);

bool matchesPattern(std::string_view pattern, std::string_view text);

// The packages a machine in `ring` is not offered, each with why: the paused ones, the blocked ones and, outside
// the pilot ring, those still in pilot. states holds each package's state other than broad.
PausedPackages withheldPackages(std::string_view ring, const PausedPackages& paused,
                                const std::map<std::string, std::string>& states);

}  // namespace kelto::service
