#pragma once

#include "catalogue/Catalogue.h"
#include "catalogue/PackageSigner.h"

#include <optional>
#include <string>
#include <vector>

namespace kelto::service {

// The extra members of a package entry in the kelto.updateDrivers reply, after the described ones.
struct PackageSignature {
  std::string sha256;     // "sha256": the file's digest, lower-case hex
  std::string signature;  // "signature": the DER signature of the package statement, lower-case hex
};

// Signs the statement that binds the package's file name, size and digest to the device and INF files it is
// offered for; nothing when the statement cannot be written (a field with a line break, a package without digest).
std::optional<PackageSignature> signPackage(const PackageSigner& signer, const CataloguePackage& package,
                                            const std::string& hardwareId, const std::vector<std::string>& infFiles);

}  // namespace kelto::service
