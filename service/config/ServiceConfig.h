#pragma once

#include "config/ServiceLimits.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelto::service {

struct ServiceConfig {
  std::string address = "127.0.0.1";
  std::optional<std::uint16_t> port = 8080;  // plain HTTP; 0: any free port (the bound address is printed); empty: off
  std::optional<std::uint16_t> tlsPort;      // HTTPS, with tlsCertificate and tlsKey; empty: off
  std::filesystem::path tlsCertificate;      // PEM certificate chain, the server's own first
  std::filesystem::path tlsKey;              // PEM private key of that certificate
  std::string publicUrl;  // base of the addresses handed out; empty: the bound http:// address, https:// with TLS only
  std::string mirrorFolder;  // --package-mirror FOLDER=URL: packages below FOLDER are handed out under URL
  std::string mirrorUrl;
  std::vector<std::string> trustedProxies;  // --trusted-proxy ADDR[,ADDR...]: load balancers in front
  // --metrics-listen ADDR:PORT: /metrics and the health checks on an address of their own; empty: off.
  std::string metricsAddress;
  std::optional<std::uint16_t> metricsPort;
  bool logfmt = false;  // --log-format logfmt: key=value lines instead of the text ones
  std::filesystem::path dataDir = "data";
  std::string database;  // a postgresql:// URI; empty: the SQLite file in dataDir
  std::filesystem::path catalogueDir = "catalogue";
  std::filesystem::path releasesDir = "releases";
  std::filesystem::path signingKey;  // PEM P-256 private key that signs the packages handed out; empty: unsigned
  std::chrono::seconds holdTimeout{15 * 60};
  std::chrono::seconds sessionLifetime{24 * 60 * 60};
  std::chrono::seconds stopTimeout{10};  // for the calls in progress when the service is told to stop
  unsigned threads = 2;
  unsigned pauseMinInstalls = 10;          // a package is paused after at least this many recent installs (0: never)
  unsigned pauseFailurePercent = 30;       // of which this share failed or were rolled back
  std::string newPackageState = "broad";   // "pilot" or "broad": where a package new to the catalogue starts
  unsigned promoteAfterInstalls = 0;       // pilot installs without a failure that promote a package (0: never)
  std::vector<std::string> pilotMachines;  // host name or system id patterns of the pilot ring
  std::chrono::seconds consoleIdleTimeout{30 * 60};           // a console login unused this long ends
  std::chrono::seconds consoleSessionLifetime{12 * 60 * 60};  // and ends this long after it began in any case
  unsigned loginFailures = 5;  // failed logins of one address or one account within loginFailureWindow: no more tries
  std::chrono::seconds loginFailureWindow{15 * 60};
  std::uint64_t passwordScryptN = 1 << 14;  // the cost of new password hashes; tests lower it
  ServiceLimits limits;
  bool showHelp = false;
  bool printConfig = false;           // --print-config: print these settings as a config file instead of serving
  std::filesystem::path explainFile;  // --explain: explain the matching of this stored call instead of serving
};

// Command line first; a --config file supplies what the command line leaves out.
// Throws std::runtime_error with a message fit for the user.
ServiceConfig parseServiceConfig(const std::vector<std::string>& args);

// A password in a postgresql:// URI: user:password@ before the host, or a password parameter.
bool uriHasPassword(const std::string& uri);

}  // namespace kelto::service
