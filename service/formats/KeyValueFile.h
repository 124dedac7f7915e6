#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kelto::service {

// "key = value" lines; '#' starts a comment line; blank lines are ignored. Used for the service's
// config file and a release folder's manifest. Throws std::runtime_error naming file and line on a bad line.
std::vector<std::pair<std::string, std::string>> readKeyValueFile(const std::filesystem::path& file);

}  // namespace kelto::service
