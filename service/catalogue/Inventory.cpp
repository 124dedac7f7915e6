/*
 * Works out the Windows target from an agent report, preferring osInfo to the osVersion short
 * name, and splits the agent's comma-joined id lists.
 */
#include "catalogue/Inventory.h"

#include "formats/AsciiText.h"

namespace kelto::service {

OsTarget osTargetOf(const Inventory& inventory) {
  return inventory.osInfo ? *inventory.osInfo : osTargetFromShortName(inventory.osVersion);
}

// Each piece is trimmed and empty ones dropped: "A, ,B," gives A and B.
std::vector<std::string> splitIdList(const std::string& joined) {
  std::vector<std::string> ids;
  std::size_t pos = 0;
  while (pos <= joined.size()) {
    auto comma = joined.find(',', pos);
    if (comma == std::string::npos) comma = joined.size();
    std::string id = trim(std::string_view(joined).substr(pos, comma - pos));
    if (!id.empty()) ids.push_back(std::move(id));
    pos = comma + 1;
  }
  return ids;
}

}  // namespace kelto::service
