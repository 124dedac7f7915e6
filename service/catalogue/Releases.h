#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelto::service {

// What the releases folder says about agent versions, from its "release.conf":
//   softwareVersion = 1.1          newest agent version offered (major.minor, or a plain number)
//   minSoftwareVersion = 1.0       oldest agent version still served
//   minProtocolVersion = 65549     oldest protocol version still served
//   file = KeltoAgent.exe          files handed out by kelto.updateSoftware, in order
//   file = KeltoAgent.exe.sig      (the executable's detached signature)
// Without the folder or the manifest every number is 0 and no file is offered, so agents never update.
// Beside it, "release.manifest" and "release.manifest.sig" (made by scripts/sign-release.py with the update key)
// are the signed list of the files that agents check before they install any; the service hands them out as they
// are.
struct ReleaseInfo {
  std::uint32_t softwareVersion = 0;
  std::uint32_t minSoftwareVersion = 0;
  std::uint32_t minProtocolVersion = 0;
  struct File {
    std::string name;
    std::filesystem::path path;
    std::uint64_t size = 0;
  };
  std::vector<File> files;
  std::string manifest;           // the signed update manifest's text; empty without one
  std::string manifestSignature;  // its DER signature

  const File* file(const std::string& name) const;
};

// Throws std::runtime_error for a manifest that names a missing file or an unusable value.
ReleaseInfo loadReleases(const std::filesystem::path& folder);

// "1.0" -> 65536 (major << 16 | minor); a plain decimal number stands as it is.
std::uint32_t parseAgentVersion(const std::string& text);

}  // namespace kelto::service
