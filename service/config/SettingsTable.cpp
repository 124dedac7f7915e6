/*
 * Turns one table of settings into the command-line and config-file parser's lookup, the --help
 * text and the --print-config output. makeTable builds each entry once, through the factories
 * text, number and command and one function per setting with its own syntax. Each entry pairs an
 * apply lambda, which checks a string and stores it in a ServiceConfig or throws
 * std::runtime_error, with a show lambda that turns the stored value back into text that apply
 * accepts. Help texts take their defaults from a default-constructed ServiceConfig when the table
 * is built. serviceUsage and printServiceConfig both walk the table in its order, splitting it
 * into general settings and limits by the limit flag.
 */
#include "config/SettingsTable.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <type_traits>

namespace kelto::service {

namespace {

// The ceiling most count settings pass as max to number(), so a count is checked against it before
// it is stored.
constexpr std::uint64_t kMaxCount = 100'000'000;
// The column, counted from the line's start with its two leading blanks, where usageEntry begins
// every help line.
constexpr std::size_t kHelpColumn = 26;

// std::from_chars on an unsigned type takes digits only, with no sign or blanks, so "-1", " 5" and
// "+5" fail; a value past uint64 gives result_out_of_range and fails too. For example, "70000"
// with max 65535 throws "--port: expected a number up to 65535, got "70000"".
std::uint64_t parseUnsigned(std::string_view name, const std::string& value, std::uint64_t max) {
  std::uint64_t out = 0;
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  // The parse must consume the whole string: a ptr short of the end means trailing text, as in
  // "10s", which is rejected rather than read as 10.
  if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || out > max)
    throw std::runtime_error("--" + std::string(name) + ": expected a number up to " + std::to_string(max) +
                             ", got \"" + value + "\"");
  return out;
}

std::string n(std::uint64_t value) {
  return std::to_string(value);
}

// A text or path, taken as it stands; not set while empty.
template <typename Get>
Setting text(std::string_view name, std::string_view valueName, std::string help, Get get) {
  // The setter assigns the raw string to whatever field get returns, with no check. The getter
  // copies that field into a std::string for print-config.
  return {name,
          valueName,
          std::move(help),
          false,
          [get](ServiceConfig& c, const std::string& v) { get(c) = v; },
          [get](const ServiceConfig& c) -> std::optional<std::string> {
            // An empty field reads as unset, so print-config writes the setting commented out; an
            // explicit empty value can't be told apart from an unset one.
            std::string value{get(c)};
            if (value.empty()) return std::nullopt;
            return value;
          }};
}

// A whole number up to max, or seconds; a value below minimum counts as minimum.
template <typename Get>
Setting number(std::string_view name, std::string_view valueName, std::string help, Get get, std::uint64_t max,
               bool limit = false, std::uint64_t minimum = 0) {
  // limit only chooses the section the entry is listed in. max bounds the parsed text, and minimum
  // raises what passed.
  return {name,
          valueName,
          std::move(help),
          limit,
          [name, get, max, minimum](ServiceConfig& c, const std::string& v) {
            // The clamp comes after the parse, so max is checked on the raw text. With threads
            // (max 256, minimum 1), "0" is stored as 1 and "300" throws.
            const std::uint64_t value = std::max(minimum, parseUnsigned(name, v, max));
            using Field = std::decay_t<decltype(get(c))>;
            // Field is the decayed type of the referenced member. A seconds field is built from
            // the count; any other field takes a static_cast of a value already bounded by max.
            if constexpr (std::is_same_v<Field, std::chrono::seconds>)
              get(c) = std::chrono::seconds(value);
            else
              get(c) = static_cast<Field>(value);
          },
          [get](const ServiceConfig& c) -> std::optional<std::string> {
            using Field = std::decay_t<decltype(get(c))>;
            // A seconds field is printed as its bare count, as apply reads it. This show never
            // returns nullopt, so every number setting appears set in print-config.
            if constexpr (std::is_same_v<Field, std::chrono::seconds>)
              return n(static_cast<std::uint64_t>(get(c).count()));
            else
              return n(get(c));
          }};
}

// Both lambdas are empty: printServiceConfig skips entries without apply, while serviceUsage still
// lists them.
Setting command(std::string_view name, std::string_view valueName, std::string help) {
  return {name, valueName, std::move(help), false, {}, {}};
}

std::string seconds(std::chrono::seconds value) {
  return n(static_cast<std::uint64_t>(value.count()));
}

// The help text dereferences defaults.port, so the default config must carry a port.
Setting port(const ServiceConfig& defaults) {
  return {"port",
          "N|off",
          "port for plain HTTP; 0 picks a free one; off serves HTTPS only\n(default " + n(*defaults.port) + ")",
          false,
          [](ServiceConfig& c, const std::string& v) {
            // "off" becomes nullopt and show prints "off" back, so the value round-trips. "0" is
            // stored as 0, which the help text describes as a free port.
            c.port = v == "off" ? std::nullopt : std::optional<std::uint16_t>(parseUnsigned("port", v, 65535));
          },
          [](const ServiceConfig& c) -> std::optional<std::string> { return c.port ? n(*c.port) : "off"; }};
}

Setting tlsPort() {
  return {"tls-port",
          "N",
          "port for HTTPS beside plain HTTP; 0 picks a free one (default 8443\n"
          "with --tls-cert). TLS 1.2 or newer; a plain HTTP request there gets 400",
          false,
          [](ServiceConfig& c, const std::string& v) {
            // The max 65535 keeps the cast to uint16_t lossless.
            c.tlsPort = static_cast<std::uint16_t>(parseUnsigned("tls-port", v, 65535));
          },
          [](const ServiceConfig& c) -> std::optional<std::string> {
            // The port stays unset unless given, so print-config comments it out.
            if (!c.tlsPort) return std::nullopt;
            return n(*c.tlsPort);
          }};
}

Setting packageMirror() {
  return {"package-mirror",
          "FOLDER=URL",
          "hand out the packages below the catalogue's FOLDER under\n"
          "URL instead (for example ftp://host/drivers for a mirror)",
          false,
          [](ServiceConfig& c, const std::string& v) {
            const auto eq = v.find('=');
            // A leading '=' or a trailing '=' is rejected, so neither folder nor URL can be stored
            // empty.
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
              throw std::runtime_error("--package-mirror: expected FOLDER=URL, got \"" + v + "\"");
            c.mirrorFolder = v.substr(0, eq);
            c.mirrorUrl = v.substr(eq + 1);
          },
          [](const ServiceConfig& c) -> std::optional<std::string> {
            // The folder alone marks the setting as set; show joins the two parts with '=' again.
            if (c.mirrorFolder.empty()) return std::nullopt;
            return c.mirrorFolder + "=" + c.mirrorUrl;
          }};
}

Setting trustedProxy() {
  return {"trusted-proxy",
          "ADDR[,ADDR...]",
          "load balancers in front (their option forwardfor): their\n"
          "connections are not capped per address, and the per-address limits\n"
          "count the client each request's X-Forwarded-For ends with",
          false,
          [](ServiceConfig& c, const std::string& v) {
            // Each apply replaces the whole list rather than adding to it.
            c.trustedProxies.clear();
            // The bound `start <= v.size()` gives one more item after a trailing comma, so "a," or
            // "" yields an empty address, which make_address rejects. Tracing "a,b": item "a" with
            // start 2, then item "b" with start 4, and the loop ends.
            for (std::size_t start = 0; start <= v.size();) {
              const std::size_t comma = std::min(v.find(',', start), v.size());
              const std::string address = v.substr(start, comma - start);
              boost::system::error_code ec;
              boost::asio::ip::make_address(address, ec);
              if (ec) throw std::runtime_error("--trusted-proxy: \"" + address + "\" is not an IP address");
              c.trustedProxies.push_back(address);
              start = comma + 1;
            }
          },
          [](const ServiceConfig& c) -> std::optional<std::string> {
            if (c.trustedProxies.empty()) return std::nullopt;
            std::string joined;
            // Joined with bare commas, which the setter splits again.
            for (const auto& proxy : c.trustedProxies) joined += (joined.empty() ? "" : ",") + proxy;
            return joined;
          }};
}

// ADDR:PORT, an IPv6 address in brackets.
Setting metricsListen() {
  return {"metrics-listen",
          "ADDR:PORT",
          "serve /metrics (Prometheus text format) and /healthz, /readyz on this\n"
          "address of its own, never on the agents' port; PORT 0 picks a free one\n"
          "(default: off)",
          false,
          [](ServiceConfig& c, const std::string& v) {
            // The last colon separates the port. "[::1]:9100" gives address "[::1]" and port
            // "9100".
            const auto colon = v.rfind(':');
            const auto fail = [&v] {
              return std::runtime_error("--metrics-listen: expected ADDR:PORT, got \"" + v + "\"");
            };
            // colon == 0 means an empty address, as in ":9100".
            if (colon == std::string::npos || colon == 0) throw fail();
            std::string address = v.substr(0, colon);
            // An IPv6 address is bracketed, or "::1:9100" could be an address without its port.
            const bool bracketed = address.front() == '[' && address.back() == ']';
            // An unbracketed address with a colon is ambiguous and rejected. "[]" passes this step
            // but fails make_address. A bracketed IPv4 address is accepted and unbracketed.
            if (bracketed)
              address = address.substr(1, address.size() - 2);
            else if (address.find(':') != std::string::npos)
              throw fail();
            boost::system::error_code ec;
            boost::asio::ip::make_address(address, ec);
            if (ec) throw fail();
            // The port is parsed and stored before the address, so a bad port leaves both fields
            // as they were. "host:" yields an empty port text, which parseUnsigned rejects.
            c.metricsPort = static_cast<std::uint16_t>(parseUnsigned("metrics-listen", v.substr(colon + 1), 65535));
            c.metricsAddress = address;
          },
          [](const ServiceConfig& c) -> std::optional<std::string> {
            // An unset metricsPort is what makes this setting off.
            if (!c.metricsPort) return std::nullopt;
            // Any colon marks an IPv6 address, which is bracketed again so the output parses back
            // the same.
            const bool v6 = c.metricsAddress.find(':') != std::string::npos;
            return (v6 ? "[" + c.metricsAddress + "]" : c.metricsAddress) + ":" + n(*c.metricsPort);
          }};
}

Setting logFormat() {
  return {"log-format",
          "text|logfmt",
          "the request log on standard error: text lines, or logfmt (one event a\n"
          "line as key=value pairs, for journald and log shippers) (default text)",
          false,
          [](ServiceConfig& c, const std::string& v) {
            if (v != "text" && v != "logfmt")
              throw std::runtime_error("--log-format: expected text or logfmt, got \"" + v + "\"");
            // Only the two accepted words reach here, so a bool holds the choice.
            c.logfmt = v == "logfmt";
          },
          [](const ServiceConfig& c) -> std::optional<std::string> { return c.logfmt ? "logfmt" : "text"; }};
}

Setting newPackageState() {
  return {"new-package-state",
          "pilot|broad",
          "the state a package new to the catalogue starts in: pilot packages are\n"
          "offered only to the pilot ring until promoted (default broad)",
          false,
          [](ServiceConfig& c, const std::string& v) {
            if (v != "pilot" && v != "broad")
              throw std::runtime_error("--new-package-state: expected pilot or broad, got \"" + v + "\"");
            c.newPackageState = v;
          },
          [](const ServiceConfig& c) -> std::optional<std::string> {
            // A value equal to the default ServiceConfig's reads as unset, so print-config
            // comments the default out.
            if (c.newPackageState == ServiceConfig().newPackageState) return std::nullopt;
            return c.newPackageState;
          }};
}

Setting pilotMachines() {
  return {"pilot-machines",
          "PATTERN[,PATTERN...]",
          "machines whose host name or system id matches a pattern ('*', '?';\n"
          "either case) are in the pilot ring unless an operator moved them",
          false,
          [](ServiceConfig& c, const std::string& v) {
            // Like trusted-proxy, each apply replaces the list.
            c.pilotMachines.clear();
            for (std::size_t start = 0; start <= v.size();) {
              const std::size_t comma = std::min(v.find(',', start), v.size());
              // Only spaces are trimmed from each pattern. The bound `start <= v.size()` makes a
              // trailing comma, ",,", or "" produce an empty pattern, and that throws.
              std::string pattern = v.substr(start, comma - start);
              while (!pattern.empty() && pattern.front() == ' ') pattern.erase(0, 1);
              while (!pattern.empty() && pattern.back() == ' ') pattern.pop_back();
              if (pattern.empty()) throw std::runtime_error("--pilot-machines: an empty pattern in \"" + v + "\"");
              c.pilotMachines.push_back(pattern);
              start = comma + 1;
            }
          },
          [](const ServiceConfig& c) -> std::optional<std::string> {
            if (c.pilotMachines.empty()) return std::nullopt;
            std::string joined;
            for (const auto& pattern : c.pilotMachines) joined += (joined.empty() ? "" : ",") + pattern;
            return joined;
          }};
}

// scrypt's N for new password hashes: a power of two; each hash costs 128 * 8 * N bytes of memory.
Setting scryptN(const ServiceConfig& defaults) {
  return {"password-scrypt-n",
          "N",
          "scrypt cost of new console password hashes, a power of two from 1024\nto 65536 (default " +
              n(defaults.passwordScryptN) + "; lower it only for tests)",
          false,
          [](ServiceConfig& c, const std::string& v) {
            // Parsed up to 65536 first, so the power-of-two test below only sees values in range.
            const std::uint64_t value = parseUnsigned("password-scrypt-n", v, 65536);
            // value & (value - 1) is zero only for a power of two. For example, 4096 & 4095 is 0
            // and passes, while 3000 & 2999 is nonzero and throws.
            if (value < 1024 || (value & (value - 1)))
              throw std::runtime_error("--password-scrypt-n: expected a power of two from 1024 to 65536, got \"" + v +
                                       "\"");
            c.passwordScryptN = value;
          },
          [](const ServiceConfig& c) -> std::optional<std::string> { return n(c.passwordScryptN); }};
}

std::vector<Setting> makeTable() {
  // Every "(default ...)" in the help texts below comes from this default-constructed config when
  // the table is built.
  const ServiceConfig d;
  const ServiceLimits& l = d.limits;
  std::vector<Setting> table;
  table.push_back(text(
      "address", "ADDR", "address to listen on (default " + d.address + ")",
      [](auto& c) -> auto& { return c.address; }));
  table.push_back(port(d));
  table.push_back(text(
      "tls-cert", "FILE", "certificate chain (PEM, the server's certificate first) for HTTPS",
      [](auto& c) -> auto& { return c.tlsCertificate; }));
  table.push_back(text(
      "tls-key", "FILE",
      "its private key (PEM, unencrypted; readable by the service only); both\n"
      "are read once at start-up",
      [](auto& c) -> auto& { return c.tlsKey; }));
  table.push_back(tlsPort());
  table.push_back(text(
      "public-url", "URL",
      "base of the package and page addresses handed out, http:// or https://\n"
      "(default http://ADDR:PORT as bound, https://ADDR:TLS-PORT with --port off;\n"
      "needed when ADDR is 0.0.0.0 or ::)",
      [](auto& c) -> auto& { return c.publicUrl; }));
  table.push_back(packageMirror());
  table.push_back(trustedProxy());
  table.push_back(metricsListen());
  table.push_back(logFormat());
  table.push_back(text(
      "data-dir", "DIR", "where the SQLite database lives (default ./" + d.dataDir.string() + ")",
      [](auto& c) -> auto& { return c.dataDir; }));
  table.push_back(text(
      "database", "URL",
      "postgresql://USER@HOST:PORT/DB: keep the state in PostgreSQL instead,\n"
      "shared by several instances behind a load balancer; the password belongs\n"
      "in a pgpass file (?passfile=FILE), never on the command line",
      [](auto& c) -> auto& { return c.database; }));
  table.push_back(text(
      "catalogue", "DIR", "folder of driver packages: .zip, .cab, .7z (default ./" + d.catalogueDir.string() + ")",
      [](auto& c) -> auto& { return c.catalogueDir; }));
  table.push_back(text(
      "releases", "DIR", "folder with release.conf and the agent files (default ./" + d.releasesDir.string() + ")",
      [](auto& c) -> auto& { return c.releasesDir; }));
  table.push_back(text(
      "signing-key", "FILE",
      "ECDSA P-256 private key (PEM) that signs every package handed out;\n"
      "without one packages go out unsigned, and agents built with a\n"
      "package key refuse them",
      [](auto& c) -> auto& { return c.signingKey; }));
  table.push_back(number(
      "hold-timeout", "SECONDS",
      "how long kelto.updateDrivers waits for a selection (default " + seconds(d.holdTimeout) + ")",
      [](auto& c) -> auto& { return c.holdTimeout; }, 7 * 24 * 3600));
  table.push_back(number(
      "session-lifetime", "SECONDS", "how long a session is kept (default " + seconds(d.sessionLifetime) + ")",
      [](auto& c) -> auto& { return c.sessionLifetime; }, 365ull * 24 * 3600));
  // Minimum 1: "0" threads becomes 1 instead of throwing.
  table.push_back(number(
      "threads", "N", "I/O threads (default " + n(d.threads) + ")", [](auto& c) -> auto& { return c.threads; }, 256,
      false, 1));
  table.push_back(number(
      "stop-timeout", "SECONDS",
      "on SIGTERM, how long calls in progress may take to be answered; held\n"
      "calls get the empty reply at once (default " +
          seconds(d.stopTimeout) + ")",
      [](auto& c) -> auto& { return c.stopTimeout; }, 3600));
  table.push_back(number(
      "pause-after-installs", "N",
      "stop offering a package once at least N of its recent installs are\n"
      "reported and --pause-failure-percent of them failed or were rolled back\n"
      "(default " +
          n(d.pauseMinInstalls) + "; 0: never)",
      [](auto& c) -> auto& { return c.pauseMinInstalls; }, kMaxCount));
  // Minimum 1 keeps the percentage from being 0; "0" is stored as 1.
  table.push_back(number(
      "pause-failure-percent", "PERCENT", "that share, 1 to 100 (default " + n(d.pauseFailurePercent) + ")",
      [](auto& c) -> auto& { return c.pauseFailurePercent; }, 100, false, 1));
  table.push_back(newPackageState());
  table.push_back(number(
      "promote-after-installs", "N",
      "promote a pilot package to broad once N installs were reported since\n"
      "it entered pilot and none failed or was rolled back (default " +
          n(d.promoteAfterInstalls) + "; 0: only an operator promotes)",
      [](auto& c) -> auto& { return c.promoteAfterInstalls; }, kMaxCount));
  table.push_back(pilotMachines());
  table.push_back(number(
      "console-idle-timeout", "SECONDS",
      "a console login not used for this long ends (default " + seconds(d.consoleIdleTimeout) + ")",
      [](auto& c) -> auto& { return c.consoleIdleTimeout; }, 7 * 24 * 3600, false, 1));
  table.push_back(number(
      "console-session-lifetime", "SECONDS",
      "a console login ends this long after it began, used or not\n(default " + seconds(d.consoleSessionLifetime) + ")",
      [](auto& c) -> auto& { return c.consoleSessionLifetime; }, 30ull * 24 * 3600, false, 1));
  table.push_back(number(
      "login-failures", "N",
      "failed console logins from one address, or for one account, after\nwhich further tries are refused for "
      "--login-failure-window (default " +
          n(d.loginFailures) + ")",
      [](auto& c) -> auto& { return c.loginFailures; }, kMaxCount, false, 1));
  table.push_back(number(
      "login-failure-window", "SECONDS",
      "how long a failed login counts (default " + seconds(d.loginFailureWindow) + ")",
      [](auto& c) -> auto& { return c.loginFailureWindow; }, 7 * 24 * 3600, false, 1));
  table.push_back(scryptN(d));
  // Commands sit among the general settings in --help and are skipped by print-config, since their
  // apply is empty.
  table.push_back(command("config", "FILE",
                          "read options from FILE (\"name = value\" lines, names as above\n"
                          "without the dashes); the command line wins"));
  table.push_back(command("help", "", "show this text"));
  table.push_back(command("print-config", "",
                          "print the settings from the options and the config file as a config\n"
                          "file with these texts as comments; then exit"));
  table.push_back(command("explain", "FILE",
                          "print, for each device of the kelto.checkDrivers call stored in FILE\n"
                          "(deflated as posted, or plain XML), every candidate driver of the\n"
                          "catalogue with its decoration and rank and why it was chosen or passed\n"
                          "over (a package paused in the --database or --data-dir database is\n"
                          "passed over); then exit"));
  // Every entry from here on is a limit. printServiceConfig writes the limits heading once, at the
  // first limit entry, and never leaves that section, so limit entries must stay after all the
  // others.
  const bool limit = true;
  table.push_back(number(
      "workers", "N", "threads that parse and match the calls, off the I/O threads\n(default: one per CPU)",
      [](auto& c) -> auto& { return c.limits.workers; }, 256, limit));
  table.push_back(number(
      "max-queued-calls", "N",
      "calls waiting for or at a worker; beyond, a call gets a busy fault\n(default " + n(l.maxQueuedCalls) + ")",
      [](auto& c) -> auto& { return c.limits.maxQueuedCalls; }, kMaxCount, limit));
  table.push_back(number(
      "max-queued-per-peer", "N", "the same for the calls of one address (default " + n(l.maxQueuedPerPeer) + ")",
      [](auto& c) -> auto& { return c.limits.maxQueuedPerPeer; }, kMaxCount, limit));
  table.push_back(number(
      "max-connections-per-peer", "N",
      "open connections from one address (for IPv6 its /64); a\n"
      "connection beyond gets 503 and is closed (default " +
          n(l.maxConnectionsPerPeer) + ")",
      [](auto& c) -> auto& { return c.limits.maxConnectionsPerPeer; }, kMaxCount, limit));
  table.push_back(number(
      "max-held-per-peer", "N",
      "kelto.updateDrivers calls one address may hold open (default " + n(l.maxHeldPerPeer) +
          ");\na session has one: a newer call replaces it, the older gets the empty reply",
      [](auto& c) -> auto& { return c.limits.maxHeldPerPeer; }, kMaxCount, limit));
  table.push_back(number(
      "descriptor-reserve", "N",
      "file descriptors that held calls never take, so new requests and page\n"
      "loads are always accepted (default " +
          n(l.descriptorReserve) +
          "); the descriptor limit is raised to\n"
          "the most the system allows at start-up",
      [](auto& c) -> auto& { return c.limits.descriptorReserve; }, kMaxCount, limit));
  table.push_back(number(
      "max-crash-report", "BYTES", "size of one crash report (default " + n(l.maxCrashReport) + ")",
      [](auto& c) -> auto& { return c.limits.maxCrashReport; }, kMaxRequestBody, limit));
  table.push_back(number(
      "crash-reports-per-hour", "N",
      "crash reports accepted from one address per hour (default " + n(l.crashReportsPerHour) + ")",
      [](auto& c) -> auto& { return c.limits.crashReportsPerHour; }, kMaxCount, limit));
  table.push_back(number(
      "feedback-per-hour", "N",
      "feedback posts accepted from one address per hour (default " + n(l.feedbackPerHour) + ")",
      [](auto& c) -> auto& { return c.limits.feedbackPerHour; }, kMaxCount, limit));
  table.push_back(number(
      "feedback-per-session", "N", "feedback posts kept for one session (default " + n(l.feedbackPerSession) + ")",
      [](auto& c) -> auto& { return c.limits.feedbackPerSession; }, kMaxCount, limit));
  // The max is 100 years in seconds.
  table.push_back(number(
      "retention", "SECONDS", "how long crash reports and feedback are kept (default " + seconds(l.retention) + ")",
      [](auto& c) -> auto& { return c.limits.retention; }, 100ull * 365 * 24 * 3600, limit));
  table.push_back(number(
      "retention-size", "BYTES",
      "crash reports and feedback kept in all, the oldest removed first\n(default " + n(l.retentionSize) +
          "); checked on every crash report and every minute",
      [](auto& c) -> auto& { return c.limits.retentionSize; }, std::uint64_t{1} << 50, limit));
  table.push_back(number(
      "max-devices", "N", "devices one kelto.checkDrivers call may list (default " + n(l.maxDevices) + ")",
      [](auto& c) -> auto& { return c.limits.maxDevices; }, kMaxCount, limit));
  table.push_back(number(
      "max-offers", "N", "driver offers one session may hold (default " + n(l.maxOffers) + ")",
      [](auto& c) -> auto& { return c.limits.maxOffers; }, kMaxCount, limit));
  return table;
}

// The views point into setting.help, so they are only valid while that Setting lives. "a\nb" gives
// "a" and "b"; a trailing '\n' would give an empty last line.
std::vector<std::string_view> helpLines(const Setting& setting) {
  std::vector<std::string_view> lines;
  std::string_view rest = setting.help;
  for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  lines.push_back(rest);
  return lines;
}

// "  --name VALUE" in a column of its own, or two blanks after it where that column is too narrow; the help text
// beside it.
std::string usageEntry(const Setting& setting) {
  // For example, "  --threads N" is 13 characters; 13 + 2 <= 26, so 13 blanks pad it to the
  // column. "  --max-connections-per-peer N" is 30 characters, so two blanks follow it instead.
  std::string out = "  --" + std::string(setting.name);
  if (!setting.valueName.empty()) out += " " + std::string(setting.valueName);
  out += out.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - out.size(), ' ') : std::string("  ");
  bool first = true;
  for (const std::string_view line : helpLines(setting)) {
    // Continuation lines start at the column whatever the first line's width.
    if (!first) out += std::string(kHelpColumn, ' ');
    out += line;
    out += '\n';
    first = false;
  }
  return out;
}

// Shared by --help and print-config so both sections carry the same heading.
constexpr std::string_view kLimitsHeading =
    "Limits, for a service on a network nobody vouches for (0 turns a limit off):";

}  // namespace

const std::vector<Setting>& settingsTable() {
  // A function-local static: the table is built on the first call, and the language makes that
  // initialization run once even across threads.
  static const std::vector<Setting> table = makeTable();
  return table;
}

const Setting* findSetting(std::string_view name) {
  const auto& table = settingsTable();
  // A linear search by the name without dashes; a miss returns nullptr.
  const auto it = std::find_if(table.begin(), table.end(), [name](const Setting& s) { return s.name == name; });
  return it == table.end() ? nullptr : &*it;
}

std::string serviceUsage() {
  std::string general;
  std::string limits;
  // One pass sorts entries into two strings by the limit flag, so each section keeps the table's
  // order.
  for (const Setting& setting : settingsTable()) (setting.limit ? limits : general) += usageEntry(setting);
  return "Usage: kelto-service [options]\n"
         "       kelto-service package list|pause FILE|resume FILE|promote FILE|block FILE\n"
         "                    [--database URL | --data-dir DIR] [--catalogue DIR]\n"
         "       kelto-service ring list|set MACHINE RING|unattended RING on|off\n"
         "                    [--database URL | --data-dir DIR]\n"
         "       kelto-service user add NAME --role viewer|operator|admin | remove NAME | list |\n"
         "                    password NAME [--database URL | --data-dir DIR]\n"
         "The Kelto driver service: answers the agent's XML-RPC calls, serves the driver selection and\n"
         "feedback pages and the catalogue's packages, and collects crash reports.\n"
         "\n" +
         general + "\n" + std::string(kLimitsHeading) + "\n" + limits +
         "\n"
         "On start-up the service prints \"listening on http://ADDR:PORT\" on standard output, then\n"
         "\"listening on https://ADDR:TLS-PORT\" for HTTPS (only that line with --port off), and\n"
         "\"metrics on http://ADDR:PORT/metrics\" with --metrics-listen; it logs one line per request on\n"
         "standard error. /healthz answers while the process runs, /readyz while it can also reach its\n"
         "database (503 otherwise), on both addresses. SIGHUP reads the catalogue folder again; calls in\n"
         "progress finish on the catalogue they started with.\n"
         "\n"
         "\"package list\" prints each package agents reported installs of, or that is paused, with its counts\n"
         "by hardware id; \"package pause FILE\" stops offering the catalogue's FILE, \"package resume FILE\"\n"
         "offers it again and sets its earlier reports aside; \"package promote FILE\" offers a pilot package to\n"
         "every ring, \"package block FILE\" never offers it again.\n"
         "\"ring list\" prints the rings pilot and broad with their machines; \"ring set MACHINE RING\" moves the\n"
         "machine with that system id; \"ring unattended RING on\" answers its machines' driver searches at once\n"
         "with the recommended drivers.\n"
         "\n"
         "\"user add\" makes an account of the operators' console (/console, /api/v1) with that role,\n"
         "\"user password\" sets a new password and ends the user's console logins; both read the password\n"
         "from the terminal without echo, or from the first line of standard input.\n";
}

std::string printServiceConfig(const ServiceConfig& config) {
  std::string out =
      "# kelto-service settings, as \"kelto-service --print-config\" wrote them: one \"name = value\" a line, the\n"
      "# names those of \"kelto-service --help\" without their dashes. A setting that is not set is commented out.\n";
  bool inLimits = false;
  for (const Setting& setting : settingsTable()) {
    // Commands have no apply and nothing to store, so they are left out.
    if (!setting.apply) continue;
    if (setting.limit && !inLimits) {
      out += "\n# " + std::string(kLimitsHeading) + "\n";
      inLimits = true;
    }
    out += "\n";
    for (const std::string_view line : helpLines(setting)) out += "# " + std::string(line) + "\n";
    std::optional<std::string> value = setting.show(config);
    // When uriHasPassword reports a password in the database URL, the line is written commented
    // out. Reading the file back then leaves the database unset.
    if (setting.name == "database" && value && uriHasPassword(*value))
      out += "#database = (set, with a password that is not shown)\n";
    else if (value)
      out += std::string(setting.name) + " = " + *value + "\n";
    else
      out += "#" + std::string(setting.name) + " = " + std::string(setting.valueName) + "\n";
  }
  return out;
}

}  // namespace kelto::service
