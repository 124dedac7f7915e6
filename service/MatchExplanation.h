#pragma once

#include "Catalogue.h"
#include "Inventory.h"

#include <string>
#include <string_view>

namespace kelto::service {

// Reads a kelto.checkDrivers call as the service stores it: the body in one zlib stream, or the plain XML text.
// Throws XmlRpcError when it is neither or not that call.
Inventory readStoredCheckDrivers(std::string_view bytes);

// For each device of the report: every candidate model with its decoration and rank, and why it was chosen or
// passed over, then whether the chosen driver is offered. Plain text for an administrator.
std::string explainMatching(const Catalogue& catalogue, const Inventory& inventory);

}  // namespace kelto::service
