#pragma once

#include "config/ServiceConfig.h"
#include "storage/Storage.h"

#include <iosfwd>
#include <memory>
#include <functional>
#include <string>
#include <vector>

namespace kelto::service {

// The database an administrator's command works on, as the service's --database or --data-dir name it; nullptr
// when the SQLite file is not there, so a mistyped folder never gets a new, empty database.
std::unique_ptr<Storage> openExistingStorage(const ServiceConfig& config, std::ostream& err);
// Runs work on that database and returns its exit code; 1 with a message on err when there is no database or it
// fails.
int onExistingStorage(const ServiceConfig& config, std::ostream& err, const std::function<int(Storage&)>& work);

// kelto-service package list|pause FILE|resume FILE [options]: words are the arguments after "package". Returns the
// process exit code (0; 1 with a message on err when it failed; 2 for a wrong command line).
int runPackageCommand(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

}  // namespace kelto::service
