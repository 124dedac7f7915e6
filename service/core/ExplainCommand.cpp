/*
 * Implements the --explain command. The stored call file is read whole and parsed as an inventory.
 * It is matched against the catalogue loaded from disk and the paused set of an existing database,
 * and the explanation goes to out. Each failure prints one line on err and returns 1.
 */
#include "core/ExplainCommand.h"

#include "catalogue/Catalogue.h"
#include "catalogue/MatchExplanation.h"
#include "core/PackageCommand.h"
#include "rpc/InventoryReader.h"

#include <fstream>
#include <ostream>
#include <sstream>

namespace kelto::service {

int runExplainCommand(const ServiceConfig& config, std::ostream& out, std::ostream& err) {
  std::ifstream file(config.explainFile, std::ios::binary);
  if (!file) {
    err << "kelto-service: cannot read " << config.explainFile.string() << "\n";
    return 1;
  }
  std::stringstream bytes;
  bytes << file.rdbuf();
  Inventory inventory;
  try {
    inventory = readStoredCheckDrivers(bytes.str());
  } catch (const XmlRpcError& e) {
    err << "kelto-service: " << config.explainFile.string() << ": " << e.message << "\n";
    return 1;
  }
  const Catalogue catalogue =
      Catalogue::load(config.catalogueDir, [&err](const std::string& message) { err << message << "\n"; });
  // A service that never ran here has paused nothing.
  PausedPackages paused;
  try {
    // With no database yet, the paused set stays empty and no database is created.
    if (const auto storage = openExistingStorage(config, err)) paused = storage->pausedPackages();
  } catch (const StorageError& e) {
    err << "kelto-service: database: " << e.message << "\n";
    return 1;
  }
  out << explainMatching(catalogue, inventory, paused);
  return 0;
}

}  // namespace kelto::service
