#pragma once

#include <optional>

#include "xml/XmlDocument.h"
#include "workflow/Package.h"

namespace kelto {

// The kelto.updateDrivers reply as the workflow keeps it: one package per entry of the selection, in order, or
// nothing when the reply's struct has no "files" member.
std::optional<TPackageList> ReadSelection(const XmlDocument& reply);

}  // namespace kelto
