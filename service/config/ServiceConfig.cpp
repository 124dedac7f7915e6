/*
 * Turns the command line and an optional key-value config file into a ServiceConfig and rejects
 * setups that cannot serve. Options are first collected by name. The config file then fills in
 * only the names the command line leaves out, and every value goes through the settings table. The
 * password, TLS and public URL checks run after all values are applied.
 */
#include "config/ServiceConfig.h"

#include "config/SettingsTable.h"
#include "formats/KeyValueFile.h"

#include <boost/asio/ip/address.hpp>

#include <map>
#include <stdexcept>

namespace kelto::service {

namespace {

void apply(ServiceConfig& config, const std::string& name, const std::string& value) {
  const Setting* setting = findSetting(name);
  // A known name without an apply function is refused like an unknown one.
  if (!setting || !setting->apply) throw std::runtime_error("unknown option --" + name + " (see --help)");
  setting->apply(config, value);
}

// HTTPS needs both files; --tls-port alone, or no listener at all, is a mistake worth stopping for.
void checkTls(ServiceConfig& config) {
  const bool certificate = !config.tlsCertificate.empty();
  if (certificate != !config.tlsKey.empty())
    throw std::runtime_error("--tls-cert and --tls-key go together: HTTPS needs the certificate and its key");
  if (!certificate) {
    if (config.tlsPort) throw std::runtime_error("--tls-port needs --tls-cert and --tls-key");
    if (!config.port)
      throw std::runtime_error("--port off leaves nothing to listen on: serve HTTPS with --tls-cert and --tls-key");
    return;
  }
  // With a certificate but no --tls-port, HTTPS takes 8443.
  if (!config.tlsPort) config.tlsPort = 8443;
  // Port 0 asks for any free port, so it never counts as a clash with the HTTPS port.
  if (config.port && *config.port && *config.port == *config.tlsPort)
    throw std::runtime_error("--port and --tls-port are both " + std::to_string(*config.port) +
                             ": give HTTPS a port of its own");
}

bool isWildcard(const std::string& address) {
  boost::system::error_code ec;
  const auto parsed = boost::asio::ip::make_address(address, ec);
  return !ec && parsed.is_unspecified();
}

}  // namespace

bool uriHasPassword(const std::string& uri) {
  const auto scheme = uri.find("://");
  if (scheme == std::string::npos) return false;
  const std::string rest = uri.substr(scheme + 3);
  const auto at = rest.find('@');
  const auto hostEnd = rest.find_first_of("/?");
  if (at != std::string::npos && at < hostEnd && rest.substr(0, at).find(':') != std::string::npos) return true;
  const auto query = rest.find('?');
  return query != std::string::npos &&
         (rest.find("?password=", query) != std::string::npos || rest.find("&password=", query) != std::string::npos);
}

ServiceConfig parseServiceConfig(const std::vector<std::string>& args) {
  std::map<std::string, std::string> given;
  std::string configFile;
  ServiceConfig config;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      config.showHelp = true;
      // --help returns at once, skipping the remaining arguments and every check.
      return config;
    }
    if (arg == "--print-config") {
      config.printConfig = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) throw std::runtime_error("unexpected argument \"" + arg + "\" (see --help)");
    std::string name = arg.substr(2);
    std::string value;
    // Both --name=value and --name value are accepted; a repeated name keeps its last value.
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else {
      if (i + 1 >= args.size()) throw std::runtime_error(arg + " needs a value");
      value = args[++i];
    }
    // --config and --explain are handled here and never reach the settings table.
    if (name == "config")
      configFile = value;
    else if (name == "explain")
      config.explainFile = value;
    else
      given[name] = value;
  }
  if (!configFile.empty())
    for (const auto& [name, value] : readKeyValueFile(configFile))
      if (!given.count(name)) apply(config, name, value);
  for (const auto& [name, value] : given) apply(config, name, value);
  // Only a command-line --database is checked for a password; the config file may hold one.
  if (given.count("database") && uriHasPassword(given["database"]))
    throw std::runtime_error(
        "--database: a password on the command line is visible to every local user; put it in a pgpass file "
        "(postgresql://USER@HOST/DB?passfile=FILE) or the --config file");
  checkTls(config);
  if (config.publicUrl.empty() && isWildcard(config.address)) {
    // checkTls runs first, so with the plain port off a certificate is given and tlsPort is set; a
    // port of 0 leaves the port out of the example.
    const bool https = !config.port;
    const std::uint16_t port = https ? *config.tlsPort : *config.port;
    throw std::runtime_error("--address " + config.address +
                             " listens on every interface, so the service cannot tell agents which address reaches "
                             "it: set --public-url to the address agents use, for example --public-url " +
                             (https ? "https" : "http") + "://drivers.example.lan" +
                             (port ? ":" + std::to_string(port) : std::string()));
  }
  return config;
}

}  // namespace kelto::service
