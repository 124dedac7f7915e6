#include "core/ExplainCommand.h"

#include "catalogue/Catalogue.h"
#include "catalogue/MatchExplanation.h"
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
  out << explainMatching(catalogue, inventory);
  return 0;
}

}  // namespace kelto::service
