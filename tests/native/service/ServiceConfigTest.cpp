// The settings a cluster needs: where the state lives, which balancers are trusted, how long a stop may take.
#include "ServiceConfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
