#include "config/ServiceConfig.h"

#include "formats/KeyValueFile.h"

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <map>
#include <stdexcept>

namespace kelto::service {

namespace {

constexpr std::uint64_t kMaxCount = 100'000'000;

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
    config.port = value == "off" ? std::nullopt : std::optional<std::uint16_t>(parseUnsigned(name, value, 65535));
  else if (name == "tls-port")
    config.tlsPort = static_cast<std::uint16_t>(parseUnsigned(name, value, 65535));
  else if (name == "tls-cert")
    config.tlsCertificate = value;
  else if (name == "tls-key")
    config.tlsKey = value;
  else if (name == "public-url")
    config.publicUrl = value;
  else if (name == "package-mirror") {
    const auto eq = value.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
      throw std::runtime_error("--package-mirror: expected FOLDER=URL, got \"" + value + "\"");
    config.mirrorFolder = value.substr(0, eq);
    config.mirrorUrl = value.substr(eq + 1);
  } else if (name == "trusted-proxy") {
    config.trustedProxies.clear();
    for (std::size_t start = 0; start <= value.size();) {
      const std::size_t comma = std::min(value.find(',', start), value.size());
      const std::string address = value.substr(start, comma - start);
      boost::system::error_code ec;
      boost::asio::ip::make_address(address, ec);
      if (ec) throw std::runtime_error("--trusted-proxy: \"" + address + "\" is not an IP address");
      config.trustedProxies.push_back(address);
      start = comma + 1;
    }
  } else if (name == "data-dir")
    config.dataDir = value;
  else if (name == "database")
    config.database = value;
  else if (name == "stop-timeout")
    config.stopTimeout = std::chrono::seconds(parseUnsigned(name, value, 3600));
  else if (name == "catalogue")
    config.catalogueDir = value;
  else if (name == "releases")
    config.releasesDir = value;
  else if (name == "signing-key")
    config.signingKey = value;
  else if (name == "hold-timeout")
    config.holdTimeout = std::chrono::seconds(parseUnsigned(name, value, 7 * 24 * 3600));
  else if (name == "session-lifetime")
    config.sessionLifetime = std::chrono::seconds(parseUnsigned(name, value, 365ull * 24 * 3600));
  else if (name == "threads")
    config.threads = static_cast<unsigned>(std::max<std::uint64_t>(1, parseUnsigned(name, value, 256)));
  else if (name == "workers")
    config.limits.workers = static_cast<unsigned>(parseUnsigned(name, value, 256));
  else if (name == "max-queued-calls")
    config.limits.maxQueuedCalls = parseUnsigned(name, value, kMaxCount);
  else if (name == "max-queued-per-peer")
    config.limits.maxQueuedPerPeer = parseUnsigned(name, value, kMaxCount);
  else if (name == "max-connections-per-peer")
    config.limits.maxConnectionsPerPeer = parseUnsigned(name, value, kMaxCount);
  else if (name == "max-held-per-peer")
    config.limits.maxHeldPerPeer = parseUnsigned(name, value, kMaxCount);
  else if (name == "descriptor-reserve")
    config.limits.descriptorReserve = parseUnsigned(name, value, kMaxCount);
  else if (name == "max-crash-report")
    config.limits.maxCrashReport = parseUnsigned(name, value, kMaxRequestBody);
  else if (name == "crash-reports-per-hour")
    config.limits.crashReportsPerHour = static_cast<unsigned>(parseUnsigned(name, value, kMaxCount));
  else if (name == "feedback-per-hour")
    config.limits.feedbackPerHour = static_cast<unsigned>(parseUnsigned(name, value, kMaxCount));
  else if (name == "feedback-per-session")
    config.limits.feedbackPerSession = static_cast<unsigned>(parseUnsigned(name, value, kMaxCount));
  else if (name == "retention")
    config.limits.retention = std::chrono::seconds(parseUnsigned(name, value, 100ull * 365 * 24 * 3600));
  else if (name == "retention-size")
    config.limits.retentionSize = parseUnsigned(name, value, std::uint64_t{1} << 50);
  else if (name == "max-devices")
    config.limits.maxDevices = parseUnsigned(name, value, kMaxCount);
  else if (name == "max-offers")
    config.limits.maxOffers = parseUnsigned(name, value, kMaxCount);
  else
    throw std::runtime_error("unknown option --" + name + " (see --help)");
}

// A password in a postgresql:// URI: user:password@ before the host, or a password parameter.
bool hasPassword(const std::string& uri) {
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
  if (!config.tlsPort) config.tlsPort = 8443;
  if (config.port && *config.port && *config.port == *config.tlsPort)
    throw std::runtime_error("--port and --tls-port are both " + std::to_string(*config.port) +
                             ": give HTTPS a port of its own");
}

bool isWildcard(const std::string& address) {
  boost::system::error_code ec;
  const auto parsed = boost::asio::ip::make_address(address, ec);
  return !ec && parsed.is_unspecified();
}

// The limits with the defaults the code has, so the text cannot drift from them.
std::string limitsUsage() {
  const ServiceLimits d;
  const auto n = [](auto value) { return std::to_string(value); };
  return "Limits, for a service on a network nobody vouches for (0 turns a limit off):\n"
         "  --workers N             threads that parse and match the calls, off the I/O threads\n"
         "                          (default: one per CPU)\n"
         "  --max-queued-calls N    calls waiting for or at a worker; beyond, a call gets a busy fault\n"
         "                          (default " +
         n(d.maxQueuedCalls) +
         ")\n"
         "  --max-queued-per-peer N  the same for the calls of one address (default " +
         n(d.maxQueuedPerPeer) +
         ")\n"
         "  --max-connections-per-peer N  open connections from one address (for IPv6 its /64); a\n"
         "                          connection beyond gets 503 and is closed (default " +
         n(d.maxConnectionsPerPeer) +
         ")\n"
         "  --max-held-per-peer N   kelto.updateDrivers calls one address may hold open (default " +
         n(d.maxHeldPerPeer) +
         ");\n"
         "                          a session has one: a newer call replaces it, the older gets the empty reply\n"
         "  --descriptor-reserve N  file descriptors that held calls never take, so new requests and page\n"
         "                          loads are always accepted (default " +
         n(d.descriptorReserve) +
         "); the descriptor limit is raised to\n"
         "                          the most the system allows at start-up\n"
         "  --max-crash-report BYTES  size of one crash report (default " +
         n(d.maxCrashReport) +
         ")\n"
         "  --crash-reports-per-hour N  crash reports accepted from one address per hour (default " +
         n(d.crashReportsPerHour) +
         ")\n"
         "  --feedback-per-hour N   feedback posts accepted from one address per hour (default " +
         n(d.feedbackPerHour) +
         ")\n"
         "  --feedback-per-session N  feedback posts kept for one session (default " +
         n(d.feedbackPerSession) +
         ")\n"
         "  --retention SECONDS     how long crash reports and feedback are kept (default " +
         n(d.retention.count()) +
         ")\n"
         "  --retention-size BYTES  crash reports and feedback kept in all, the oldest removed first\n"
         "                          (default " +
         n(d.retentionSize) +
         "); checked on every crash report and every minute\n"
         "  --max-devices N         devices one kelto.checkDrivers call may list (default " +
         n(d.maxDevices) +
         ")\n"
         "  --max-offers N          driver offers one session may hold (default " +
         n(d.maxOffers) + ")\n";
}

}  // namespace

std::string serviceUsage() {
  return "Usage: kelto-service [options]\n"
         "The Kelto driver service: answers the agent's XML-RPC calls, serves the driver selection and\n"
         "feedback pages and the catalogue's packages, and collects crash reports.\n"
         "\n"
         "  --address ADDR          address to listen on (default 127.0.0.1)\n"
         "  --port N|off            port for plain HTTP; 0 picks a free one; off serves HTTPS only\n"
         "                          (default 8080)\n"
         "  --tls-cert FILE         certificate chain (PEM, the server's certificate first) for HTTPS\n"
         "  --tls-key FILE          its private key (PEM, unencrypted; readable by the service only); both\n"
         "                          are read once at start-up\n"
         "  --tls-port N            port for HTTPS beside plain HTTP; 0 picks a free one (default 8443\n"
         "                          with --tls-cert). TLS 1.2 or newer; a plain HTTP request there gets 400\n"
         "  --public-url URL        base of the package and page addresses handed out, http:// or https://\n"
         "                          (default http://ADDR:PORT as bound, https://ADDR:TLS-PORT with --port off;\n"
         "                          needed when ADDR is 0.0.0.0 or ::)\n"
         "  --package-mirror FOLDER=URL  hand out the packages below the catalogue's FOLDER under\n"
         "                          URL instead (for example ftp://host/drivers for a mirror)\n"
         "  --trusted-proxy ADDR[,ADDR...]  load balancers in front (their option forwardfor): their\n"
         "                          connections are not capped per address, and the per-address limits\n"
         "                          count the client each request's X-Forwarded-For ends with\n"
         "  --data-dir DIR          where the SQLite database lives (default ./data)\n"
         "  --database URL          postgresql://USER@HOST:PORT/DB: keep the state in PostgreSQL instead,\n"
         "                          shared by several instances behind a load balancer; the password belongs\n"
         "                          in a pgpass file (?passfile=FILE), never on the command line\n"
         "  --catalogue DIR         folder of driver packages: .zip, .cab, .7z (default ./catalogue)\n"
         "  --releases DIR          folder with release.conf and the agent files (default ./releases)\n"
         "  --signing-key FILE      ECDSA P-256 private key (PEM) that signs every package handed out;\n"
         "                          without one packages go out unsigned, and agents built with a\n"
         "                          package key refuse them\n"
         "  --hold-timeout SECONDS  how long kelto.updateDrivers waits for a selection (default 900)\n"
         "  --session-lifetime SECONDS  how long a session is kept (default 86400)\n"
         "  --threads N             I/O threads (default 2)\n"
         "  --stop-timeout SECONDS  on SIGTERM, how long calls in progress may take to be answered; held\n"
         "                          calls get the empty reply at once (default 10)\n"
         "  --config FILE           read options from FILE (\"name = value\" lines, names as above\n"
         "                          without the dashes); the command line wins\n"
         "  --help                  show this text\n"
         "  --explain FILE          print, for each device of the kelto.checkDrivers call stored in FILE\n"
         "                          (deflated as posted, or plain XML), every candidate driver of the\n"
         "                          catalogue with its decoration and rank and why it was chosen or passed\n"
         "                          over; then exit\n"
         "\n" +
         limitsUsage() +
         "\n"
         "On start-up the service prints \"listening on http://ADDR:PORT\" on standard output, then\n"
         "\"listening on https://ADDR:TLS-PORT\" for HTTPS (only that line with --port off);\n"
         "it logs one line per request on standard error. SIGHUP reads the catalogue folder again; calls in\n"
         "progress finish on the catalogue they started with.\n";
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
    else if (name == "explain")
      config.explainFile = value;
    else
      given[name] = value;
  }
  if (!configFile.empty())
    for (const auto& [name, value] : readKeyValueFile(configFile))
      if (!given.count(name)) apply(config, name, value);
  for (const auto& [name, value] : given) apply(config, name, value);
  if (given.count("database") && hasPassword(given["database"]))
    throw std::runtime_error(
        "--database: a password on the command line is visible to every local user; put it in a pgpass file "
        "(postgresql://USER@HOST/DB?passfile=FILE) or the --config file");
  checkTls(config);
  if (config.publicUrl.empty() && isWildcard(config.address)) {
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
