#pragma once

// The hardware report of a kelto.checkDrivers call read into the catalogue's terms.

#include "catalogue/Inventory.h"
#include "rpc/XmlRpcValue.h"

#include <string_view>

namespace kelto::service {

// Throws XmlRpcError when the struct is not a hardware report.
Inventory readInventory(const XmlRpcValue& report);

// Reads a kelto.checkDrivers call as the service stores it: the body in one zlib stream, or the plain XML text.
// Throws XmlRpcError when it is neither or not that call.
Inventory readStoredCheckDrivers(std::string_view bytes);

}  // namespace kelto::service
