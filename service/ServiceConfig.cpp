#include "ServiceConfig.h"

#include "KeyValueFile.h"

#include <charconv>
#include <map>
#include <stdexcept>

namespace kelto::service {

namespace {

std::uint64_t parseUnsigned(const std::string& name, const std::string& value, std::uint64_t max) {
  std::uint64_t out = 0;
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || out > max)
    throw std::runtime_error("--" + name + ": expected a number up to " + std::to_string(max) + ", got \"" + value +
                             "\"");
  return out;
}

void apply(ServiceConfig& config, const std::string& name, const std::string& value) {
  if (name == "address")
    config.address = value;
  else if (name == "port")
    config.port = static_cast<std::uint16_t>(parseUnsigned(name, value, 65535));
  else if (name == "public-url")
    config.publicUrl = value;
  else if (name == "package-mirror") {
    const auto eq = value.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
      throw std::runtime_error("--package-mirror: expected FOLDER=URL, got \"" + value + "\"");
    config.mirrorFolder = value.substr(0, eq);
    config.mirrorUrl = value.substr(eq + 1);
  } else if (name == "data-dir")
    config.dataDir = value;
  else if (name == "catalogue")
    config.catalogueDir = value;
  else if (name == "releases")
    config.releasesDir = value;
  else if (name == "hold-timeout")
    config.holdTimeout = std::chrono::seconds(parseUnsigned(name, value, 7 * 24 * 3600));
  else if (name == "session-lifetime")
    config.sessionLifetime = std::chrono::seconds(parseUnsigned(name, value, 365ull * 24 * 3600));
  else if (name == "threads")
    config.threads = static_cast<unsigned>(std::max<std::uint64_t>(1, parseUnsigned(name, value, 256)));
  else
    throw std::runtime_error("unknown option --" + name + " (see --help)");
}

}  // namespace

std::string serviceUsage() {
  return "Usage: kelto-service [options]\n"
         "The Kelto driver service: answers the agent's XML-RPC calls, serves the driver selection and\n"
         "feedback pages and the catalogue's packages, and collects crash reports.\n"
         "\n"
         "  --address ADDR          address to listen on (default 127.0.0.1)\n"
         "  --port N                port to listen on; 0 picks a free one (default 8080)\n"
         "  --public-url URL        base of the package and page addresses handed out\n"
         "                          (default http://ADDR:PORT as bound)\n"
         "  --package-mirror FOLDER=URL  hand out the packages below the catalogue's FOLDER under\n"
         "                          URL instead (for example ftp://host/drivers for a mirror)\n"
         "  --data-dir DIR          where the database lives (default ./data)\n"
         "  --catalogue DIR         folder of driver packages: .zip, .cab, .7z (default ./catalogue)\n"
         "  --releases DIR          folder with release.conf and the agent files (default ./releases)\n"
         "  --hold-timeout SECONDS  how long kelto.updateDrivers waits for a selection (default 900)\n"
         "  --session-lifetime SECONDS  how long a session is kept (default 86400)\n"
         "  --threads N             worker threads (default 2)\n"
         "  --config FILE           read options from FILE (\"name = value\" lines, names as above\n"
         "                          without the dashes); the command line wins\n"
         "  --help                  show this text\n"
         "\n"
         "On start-up the service prints \"listening on http://ADDR:PORT\" on standard output;\n"
         "it logs one line per request on standard error.\n";
}

ServiceConfig parseServiceConfig(const std::vector<std::string>& args) {
  std::map<std::string, std::string> given;
  std::string configFile;
  ServiceConfig config;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      config.showHelp = true;
      return config;
    }
    if (arg.rfind("--", 0) != 0) throw std::runtime_error("unexpected argument \"" + arg + "\" (see --help)");
    std::string name = arg.substr(2);
    std::string value;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else {
      if (i + 1 >= args.size()) throw std::runtime_error(arg + " needs a value");
      value = args[++i];
    }
    if (name == "config")
      configFile = value;
    else
      given[name] = value;
  }
  if (!configFile.empty())
    for (const auto& [name, value] : readKeyValueFile(configFile))
      if (!given.count(name)) apply(config, name, value);
  for (const auto& [name, value] : given) apply(config, name, value);
  return config;
}

}  // namespace kelto::service
