#pragma once

#include "catalogue/Catalogue.h"
#include "catalogue/Inventory.h"
#include "catalogue/PausedPackages.h"

#include <string>
#include <string_view>

namespace kelto::service {

// For each device of the report: every candidate model with its decoration and rank, and why it was chosen or
// passed over (a paused package with why), then whether the chosen driver is offered. Plain text for an administrator.
std::string explainMatching(const Catalogue& catalogue, const Inventory& inventory, const PausedPackages& paused = {});

}  // namespace kelto::service
