#include "workflow/PackageVerification.h"

#include "protocol/Url.h"
#include "contract/PackageStatement.h"
#include "workflow/UpdateSignature.h"

namespace kelto {

std::optional<std::string> PackageFileName(std::string_view Url) {
  const std::optional<TUrl> url = ParseUrl(Url, 80);
  if (!url) return std::nullopt;
  const std::string_view path = url->Path;
  const std::optional<std::string> name = PercentDecode(path.substr(path.rfind('/') + 1));
  if (!name || name->empty()) return std::nullopt;
  return name;
}

std::string PackageRefusedMessage(const std::string& HardwareId) {
  return "The driver package for " + HardwareId + " failed its authenticity check and was not installed.";
}

TPackageCheck CheckPackage(ISignatureVerifier& packageKey, IFileHolder& files, const std::string& Path,
                           const TPackage& Package) {
  TPackageCheck check;
  if (!packageKey.HasKey()) {
    check.Verdict = TPackageVerdict::Unverified;
    return check;
  }
  std::unique_ptr<THeldFile> file = files.HoldAndHash(Path);
  if (!file) return check;
  check.Sha256Hex = BytesToHex(file->Sha256);
  if (check.Sha256Hex != Package.Sha256) return check;
  const std::optional<std::string> name = PackageFileName(Package.Url);
  const std::optional<std::string> statement =
      name ? PackageStatement({*name, file->Size, check.Sha256Hex, Package.MatchingDeviceId, Package.InfFiles})
           : std::nullopt;
  const std::optional<std::string> signature = HexToBytes(Package.Signature);
  if (!statement || !signature || !packageKey.VerifyMessage(*statement, *signature)) return check;
  check.Verdict = TPackageVerdict::Verified;
  check.File = std::move(file);
  return check;
}

}  // namespace kelto
