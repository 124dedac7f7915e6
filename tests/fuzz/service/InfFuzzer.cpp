// An INF file of a catalogue package: the file reader, the driver reader over it (models and decorations) and
// the index the catalogue builds, with each manufacturer's decoration chosen for a few Windows targets.
#include "catalogue/Catalogue.h"
#include "catalogue/DriverInf.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace kelto::service;

void chooseDecorations(const DriverInf& driver) {
  for (const char* shortName : {"XP", "W7x64", "W2k8R2x64", "Unknown"}) {
    const OsTarget target = osTargetFromShortName(shortName);
    for (std::size_t m = 0; m < driver.manufacturers.size(); ++m)
      if (const int chosen = driver.chosenDecoration(m, target); chosen >= 0)
        driver.section(m, static_cast<std::size_t>(chosen));
  }
  for (const DriverModel& model : driver.models) {
    if (model.manufacturer >= driver.manufacturers.size() || model.ids.empty()) std::abort();
    driver.decorationOf(model);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    chooseDecorations(readDriverInf(InfFile::parse(bytes)));
    Catalogue catalogue;
    catalogue.addInf(catalogue.addPackage(CataloguePackage{"p.zip", "p.zip", 1, {}, {}}), "p.inf", bytes);
  } catch (const InfError&) {
  }
  return 0;
}
