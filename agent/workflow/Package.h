#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kelto {

// One downloadable file of the user's selection, in the order of the service's reply. Its index in the list
// is also the base name of its downloaded file and the number of its installation step.
struct TPackage {
  std::string Url;
  std::int32_t Size = 0;  // as the service states it; only for progress
  std::string MatchingDeviceId;
  std::vector<std::string> InfFiles;  // relative to the root of the unpacked package
  std::string FileExt;                // set by the download from the file's first two bytes
  std::string Sha256;                 // the service's digest of the file, lower-case hex; empty when it gives none
  std::string Signature;              // hex of the service's DER signature over the package statement
  bool Refused = false;               // set by the download when the file failed its check: deleted, never unpacked
};

using TPackageList = std::vector<TPackage>;

// The running total of package sizes; it stays at the 32-bit limits instead of wrapping round on huge selections.
inline std::int32_t AddSizes(std::int32_t total, std::int32_t size) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{total} + size, INT32_MIN, INT32_MAX));
}

}  // namespace kelto
