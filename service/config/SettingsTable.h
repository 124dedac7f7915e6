#pragma once

// Every setting of the service once: its name, value, default, help text and validation. The command line, the
// config file, --help and --print-config all come from this table.

#include "config/ServiceConfig.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::service {

struct Setting {
  std::string_view name;       // the option without its dashes, and the config file's key
  std::string_view valueName;  // what --help shows after the option ("N", "FILE"); empty: takes no value
  std::string help;            // the text --help shows, one line a '\n'; the defaults in it come from ServiceConfig
  bool limit = false;          // listed among the limits
  // Checks and stores a value; throws std::runtime_error with a message fit for the user. Empty for a command
  // (--config, --help, --print-config, --explain), which the parser acts on itself.
  std::function<void(ServiceConfig&, const std::string&)> apply;
  // The value as a config file holds it; nullopt when it is not set.
  std::function<std::optional<std::string>(const ServiceConfig&)> show;
};

// In the order --help lists them.
const std::vector<Setting>& settingsTable();
// nullptr for a name the table does not have.
const Setting* findSetting(std::string_view name);

std::string serviceUsage();
// The settings as a config file that reads back to them, each with its help text; a database password is not shown.
std::string printServiceConfig(const ServiceConfig& config);

}  // namespace kelto::service
