// The settings: what a cluster needs (where the state lives, which balancers are trusted, how long a stop may take),
// and the one table the parser, --help, --print-config and the shipped sample config agree with.
#include "config/ServiceConfig.h"
#include "config/SettingsTable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>

using namespace kelto::service;

namespace {

// Reads in binary mode, so the bytes are compared exactly as they are on disk.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A config file of its own for one test, removed at the end.
class TempConfig {
 public:
  // The name depends only on the process id, so a test keeps at most one of these alive at a time.
  explicit TempConfig(const std::string& text)
      : path_(std::filesystem::temp_directory_path() / ("kelto-settings-" + std::to_string(::getpid()))) {
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempConfig() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Returns the parser's message, or an empty text when the arguments are accepted.
std::string refusal(const std::vector<std::string>& args) {
  try {
    parseServiceConfig(args);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// A password in the user part or in a password= query parameter is refused on the command line. A
// passfile parameter, a bracketed IPv6 host with a port, and an address without a user all pass.
// The colons in those are not taken as a password.
TEST(ServiceConfig, APasswordInTheDatabaseAddressIsRefusedOnTheCommandLineOnly) {
  const struct {
    const char* database;
    bool refused;
  } cases[] = {
      {"postgresql://kelto:secret@db/kelto", true},
      {"postgres://kelto:secret@db:5432/kelto?sslmode=require", true},
      {"postgresql://kelto@db/kelto?password=secret", true},
      {"postgresql://kelto@db/kelto?sslmode=require&password=secret", true},
      {"postgresql://kelto@db/kelto?passfile=/etc/kelto/pgpass", false},
      {"postgresql://kelto@[::1]:5432/kelto", false},
      {"postgresql://db/kelto", false},
  };
  for (const auto& c : cases) {
    const std::string error = refusal({"--database", c.database});
    EXPECT_EQ(error.find("visible to every local user") != std::string::npos, c.refused) << c.database << error;
  }

  const auto file = std::filesystem::temp_directory_path() / ("kelto-config-" + std::to_string(::getpid()));
  // The same address is accepted from a config file.
  std::ofstream(file) << "database = postgresql://kelto:secret@db/kelto\n";
  EXPECT_EQ(parseServiceConfig({"--config", file.string()}).database, "postgresql://kelto:secret@db/kelto");
  std::filesystem::remove(file);
}

// The list is split on commas and each entry must be an IP literal. A host name is refused, and a
// trailing comma yields an empty entry, which is refused too. A stop timeout of 30 is taken as
// seconds, and 3601 is refused.
TEST(ServiceConfig, TrustedProxiesAreAddressesAndTheStopTimeoutIsBounded) {
  const ServiceConfig config = parseServiceConfig({"--trusted-proxy", "10.0.0.2,::1", "--stop-timeout", "30"});
  EXPECT_EQ(config.trustedProxies, (std::vector<std::string>{"10.0.0.2", "::1"}));
  EXPECT_EQ(config.stopTimeout, std::chrono::seconds(30));
  EXPECT_EQ(refusal({"--trusted-proxy", "10.0.0.2,balancer.lan"}),
            "--trusted-proxy: \"balancer.lan\" is not an IP address");
  EXPECT_EQ(refusal({"--trusted-proxy", "10.0.0.2,"}), "--trusted-proxy: \"\" is not an IP address");
  EXPECT_NE(refusal({"--stop-timeout", "3601"}), "");
}

// With no options, only plain HTTP listens, on 8080. A certificate and key add HTTPS on 8443. "0"
// is kept as 0 and is distinct from "off", which turns the plain port off entirely.
TEST(ServiceConfig, HttpsListensBesidePlainHttpOrAlone) {
  using Port = std::optional<std::uint16_t>;
  const struct {
    std::vector<std::string> args;
    Port port;
    Port tlsPort;
  } cases[] = {
      {{}, 8080, std::nullopt},
      {{"--tls-cert", "c.pem", "--tls-key", "k.pem"}, 8080, 8443},
      {{"--tls-cert", "c.pem", "--tls-key", "k.pem", "--tls-port", "0", "--port", "0"}, 0, 0},
      {{"--tls-cert", "c.pem", "--tls-key", "k.pem", "--port", "off", "--tls-port", "9443"}, std::nullopt, 9443},
  };
  for (const auto& c : cases) {
    const ServiceConfig config = parseServiceConfig(c.args);
    EXPECT_EQ(config.port, c.port) << testing::PrintToString(c.args);
    EXPECT_EQ(config.tlsPort, c.tlsPort) << testing::PrintToString(c.args);
  }

  const auto file = std::filesystem::temp_directory_path() / ("kelto-tls-config-" + std::to_string(::getpid()));
  std::ofstream(file) << "port = off\ntls-cert = /etc/kelto/cert.pem\ntls-key = /etc/kelto/key.pem\n";
  const ServiceConfig config = parseServiceConfig({"--config", file.string()});
  std::filesystem::remove(file);
  EXPECT_EQ(config.port, std::nullopt);
  EXPECT_EQ(config.tlsPort, Port(8443));
  EXPECT_EQ(config.tlsCertificate, "/etc/kelto/cert.pem");
  EXPECT_EQ(config.tlsKey, "/etc/kelto/key.pem");
  // A misspelt "off" is refused rather than read as a port.
  EXPECT_NE(refusal({"--port", "offf"}), "");
}

// A metrics address must be host:port. IPv6 goes in brackets. A bare port, a host name, port
// 65536, an empty port and unbracketed "::1:9100" are all refused. An empty expected address marks
// a refusal case.
TEST(ServiceConfig, MetricsListenOnAnAddressOfTheirOwnAndTheLogFormatIsOneOfTwo) {
  using Port = std::optional<std::uint16_t>;
  const struct {
    std::string value;
    std::string address;  // empty: refused
    Port port;
  } cases[] = {
      {"127.0.0.1:9100", "127.0.0.1", 9100},  {"[::1]:0", "::1", 0},
      {"0.0.0.0:9100", "0.0.0.0", 9100},      {"9100", "", std::nullopt},
      {"metrics.lan:9100", "", std::nullopt}, {"127.0.0.1:65536", "", std::nullopt},
      {"127.0.0.1:", "", std::nullopt},       {"::1:9100", "", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.address.empty()) {
      EXPECT_NE(refusal({"--metrics-listen", c.value}), "") << c.value;
      continue;
    }
    const ServiceConfig config = parseServiceConfig({"--metrics-listen", c.value});
    EXPECT_EQ(config.metricsAddress, c.address) << c.value;
    EXPECT_EQ(config.metricsPort, c.port) << c.value;
    // What --print-config writes reads back the same.
    EXPECT_EQ(findSetting("metrics-listen")->show(config), c.value);
  }
  EXPECT_EQ(parseServiceConfig({}).metricsPort, std::nullopt);  // off unless set

  // The log format is text unless logfmt is named, and any other name is refused with the value
  // quoted.
  EXPECT_FALSE(parseServiceConfig({}).logfmt);
  EXPECT_TRUE(parseServiceConfig({"--log-format", "logfmt"}).logfmt);
  EXPECT_FALSE(parseServiceConfig({"--log-format", "text"}).logfmt);
  EXPECT_EQ(refusal({"--log-format", "json"}), "--log-format: expected text or logfmt, got \"json\"");
}

TEST(SettingsTable, HelpIsTheTextAdministratorsAndTheManPageKnow) {
  // KELTO_SERVICE_FIXTURES comes from the build. The comparison is byte for byte, so any change to
  // an option's help line needs this fixture changed as well.
  EXPECT_EQ(serviceUsage(), readFile(std::string(KELTO_SERVICE_FIXTURES) + "/help.txt"));
}

// Printing, reading the print back as a config file and printing again must give the same text.
// Worked from the third case: "threads = 0" prints as "threads = 1", while "max-offers = 0" stays
// 0. An unset TLS certificate prints as a commented-out placeholder.
TEST(SettingsTable, PrintedSettingsReadBackToTheSameSettings) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--address", "::1", "--public-url", "https://drivers.lan", "--port", "off", "--tls-cert", "c.pem", "--tls-key",
       "k.pem", "--tls-port", "9443"},
      {"--package-mirror", "big=ftp://mirror/drivers", "--trusted-proxy", "10.0.0.2,::1", "--threads", "0",
       "--hold-timeout", "60", "--max-offers", "0", "--retention-size", "1000", "--workers", "3", "--database",
       "postgresql://kelto@db/kelto?passfile=/etc/kelto/pgpass", "--signing-key", "/etc/kelto/key.pem"},
  };
  for (const auto& args : cases) {
    const std::string printed = printServiceConfig(parseServiceConfig(args));
    const TempConfig file(printed);
    EXPECT_EQ(printServiceConfig(parseServiceConfig({"--config", file.path()})), printed)
        << testing::PrintToString(args);
  }
  const std::string printed = printServiceConfig(parseServiceConfig(cases[2]));
  for (const char* line : {"\npackage-mirror = big=ftp://mirror/drivers\n", "\ntrusted-proxy = 10.0.0.2,::1\n",
                           "\nthreads = 1\n", "\nmax-offers = 0\n", "\n#tls-cert = FILE\n"})
    EXPECT_NE(printed.find(line), std::string::npos) << line;
}

// The database setting is printed commented out with a placeholder, so the password appears
// nowhere in the output.
TEST(SettingsTable, APasswordInTheDatabaseAddressIsNotPrinted) {
  const TempConfig file("database = postgresql://kelto:s3cret@db/kelto\n");
  const std::string printed = printServiceConfig(parseServiceConfig({"--config", file.path()}));
  EXPECT_EQ(printed.find("s3cret"), std::string::npos);
  EXPECT_NE(printed.find("\n#database = (set, with a password that is not shown)\n"), std::string::npos);
}

// The shipped file's settings are the table's, its values valid, and where it shows a default it is the true one.
TEST(SettingsTable, TheShippedSampleConfigAgreesWithTheTable) {
  // KELTO_SAMPLE_CONFIG comes from the build. The sample must parse as a whole before its lines
  // are checked one by one.
  const std::string sample = KELTO_SAMPLE_CONFIG;
  EXPECT_NO_THROW(parseServiceConfig({"--config", sample}));
  // Commented-out values that are examples rather than defaults.
  const std::map<std::string, std::string> examples = {{"workers", "4"}, {"tls-port", "8443"}};
  // Matches setting lines, whether commented out with '#' or not. Group 1 is the '#', group 2 the
  // name and group 3 the value.
  const std::regex setting(R"(^(#?)([a-z][a-z-]*) = (.*)$)");
  std::istringstream lines(readFile(sample));
  std::size_t named = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, setting)) continue;
    ++named;
    const Setting* known = findSetting(m[2].str());
    ASSERT_TRUE(known && known->apply) << line;
    ServiceConfig scratch;
    // Each value is applied to a fresh config of its own, so a refusal is tied to that one line.
    EXPECT_NO_THROW(known->apply(scratch, m[3].str())) << line;
    const auto shownDefault = known->show(ServiceConfig{});
    const bool commented = m[1].length() > 0;
    // Only commented lines are compared, and only where the setting shows a default and the value
    // starts with a digit. Those must equal the default unless the examples map lists the setting.
    if (!commented || !shownDefault || !std::isdigit(static_cast<unsigned char>(m[3].str()[0]))) continue;
    const auto example = examples.find(m[2].str());
    EXPECT_EQ(m[3].str(), example == examples.end() ? *shownDefault : example->second) << line;
  }
  // Requires more than 20 matched lines, so a sample that is empty or in the wrong format cannot
  // pass just by matching nothing.
  EXPECT_GT(named, 20u);
}

}  // namespace
