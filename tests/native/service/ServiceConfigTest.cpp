// The settings a cluster needs: where the state lives, which balancers are trusted, how long a stop may take.
#include "config/ServiceConfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

using namespace kelto::service;

namespace {

std::string refusal(const std::vector<std::string>& args) {
  try {
    parseServiceConfig(args);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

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
  std::ofstream(file) << "database = postgresql://kelto:secret@db/kelto\n";
  EXPECT_EQ(parseServiceConfig({"--config", file.string()}).database, "postgresql://kelto:secret@db/kelto");
  std::filesystem::remove(file);
}

TEST(ServiceConfig, TrustedProxiesAreAddressesAndTheStopTimeoutIsBounded) {
  const ServiceConfig config = parseServiceConfig({"--trusted-proxy", "10.0.0.2,::1", "--stop-timeout", "30"});
  EXPECT_EQ(config.trustedProxies, (std::vector<std::string>{"10.0.0.2", "::1"}));
  EXPECT_EQ(config.stopTimeout, std::chrono::seconds(30));
  EXPECT_EQ(refusal({"--trusted-proxy", "10.0.0.2,balancer.lan"}),
            "--trusted-proxy: \"balancer.lan\" is not an IP address");
  EXPECT_EQ(refusal({"--trusted-proxy", "10.0.0.2,"}), "--trusted-proxy: \"\" is not an IP address");
  EXPECT_NE(refusal({"--stop-timeout", "3601"}), "");
}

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
  EXPECT_NE(refusal({"--port", "offf"}), "");
}

}  // namespace
