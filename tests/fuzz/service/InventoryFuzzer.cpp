// A kelto.checkDrivers call read into an inventory (osInfo included) and matched against a small catalogue:
// anything but a fault or a list of offers is a finding.
#include "catalogue/Catalogue.h"
#include "catalogue/Matcher.h"
#include "rpc/CallReader.h"
#include "rpc/InventoryReader.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace kelto::service;

Catalogue fixtureCatalogue() {
  Catalogue catalogue;
  const std::size_t package = catalogue.addPackage(CataloguePackage{"fixtures.zip", "fixtures.zip", 1, {}, {}});
  for (const char* name : {"acme-net.inf", "contoso-arm64.inf", "contoso-legacy.inf", "contoso-modern.inf",
                           "generic-net.inf", "os-decorations.inf"}) {
    std::ifstream in(std::string(KELTO_SERVICE_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) std::abort();  // a fuzzer blind to matching is no use
    catalogue.addInf(package, name, text.str());
  }
  return catalogue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const Catalogue catalogue = fixtureCatalogue();
  bool large = false;
  try {
    const XmlRpcCall call =
        readXmlRpcCall(std::string_view(reinterpret_cast<const char*>(data), size), "", 4096, large);
    if (call.params.size() != 1) return 0;
    const Inventory inventory = readInventory(call.params[0]);
    osTargetOf(inventory);
    for (const DriverOffer& offer : matchInventory(catalogue, inventory))
      if (offer.device >= inventory.devices.size()) std::abort();
  } catch (const XmlRpcError&) {
  }
  return 0;
}
