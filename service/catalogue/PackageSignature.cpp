/*
 * Builds the statement from the package's file name, size and digest with the device id and INF
 * files, then returns the digest and the statement's signature as hex.
 */
#include "catalogue/PackageSignature.h"

#include "contract/PackageStatement.h"

namespace kelto::service {

std::optional<PackageSignature> signPackage(const PackageSigner& signer, const CataloguePackage& package,
                                            const std::string& hardwareId, const std::vector<std::string>& infFiles) {
  // Only the last path component goes into the statement: "net/e1000.cab" gives "e1000.cab".
  const auto slash = package.relativePath.rfind('/');
  const std::string fileName =
      slash == std::string::npos ? package.relativePath : package.relativePath.substr(slash + 1);
  const std::optional<std::string> statement =
      kelto::PackageStatement({fileName, package.size, package.sha256, hardwareId, infFiles});
  if (!statement) return std::nullopt;
  return PackageSignature{package.sha256, kelto::BytesToHex(signer.signDer(*statement))};
}

}  // namespace kelto::service
