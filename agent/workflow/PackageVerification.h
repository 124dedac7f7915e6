#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ports/HeldFile.h"
#include "ports/SignatureVerifier.h"
#include "workflow/Package.h"

namespace kelto {

enum class TPackageVerdict {
  Verified,    // the file is the one the service signed for this device and these INF files
  Unverified,  // the build carries no package key: the package is taken as it comes
  Refused,     // missing, malformed or not matching signature, digest or file
};

struct TPackageCheck {
  TPackageVerdict Verdict = TPackageVerdict::Refused;
  std::string Sha256Hex;            // of the file as held, when it could be read
  std::unique_ptr<THeldFile> File;  // held while verified, so nothing changes it before it is unpacked
};

// Opens the downloaded package once through the holder and checks what it holds: its digest against the one the
// service gave, then the service's signature over the statement rebuilt from the file and the package.
TPackageCheck CheckPackage(ISignatureVerifier& packageKey, IFileHolder& files, const std::string& Path,
                           const TPackage& Package);

// The error balloon for a package that failed its check, naming the device it was for.
std::string PackageRefusedMessage(const std::string& HardwareId);

// The package's file name as the statement names it: the last segment of its address, percent-decoded.
std::optional<std::string> PackageFileName(std::string_view Url);

}  // namespace kelto
