#pragma once

#include <map>
#include <string>

namespace kelto::service {

// Packages not offered while paused, by their file name below the catalogue folder, each with why it is paused.
using PausedPackages = std::map<std::string, std::string>;

}  // namespace kelto::service
