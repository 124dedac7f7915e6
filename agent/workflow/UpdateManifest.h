#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/ExecutableVersion.h"

namespace kelto {

// One file of a self-update as the signed update manifest lists it.
struct TManifestFile {
  std::string Name;                     // a plain file name beside the executable
  std::optional<TFileVersion> Version;  // the executable's whole file version
  std::string Sha256Hex;                // 64 lower-case hex digits
};

// "1.0.13.157": the form of the manifest and of the install entry's DisplayVersion.
std::string FileVersionText(const TFileVersion& Version);

// The manifest's text, as docs/signed-updates.md describes it:
//   kelto-update-manifest 1
//   file: <name>
//   version: <major>.<minor>.<release>.<build>   (only for the executable; each part 0 to 65535)
//   sha256: <hex>
// Nothing when any line is not of that form, a name repeats (letter case ignored) or no file is listed.
std::optional<std::vector<TManifestFile>> ParseUpdateManifest(std::string_view Text);

}  // namespace kelto
