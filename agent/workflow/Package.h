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
};

using TPackageList = std::vector<TPackage>;

// The running total of package sizes; it stays at the 32-bit limits instead of wrapping round on huge selections.
inline std::int32_t AddSizes(std::int32_t total, std::int32_t size) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{total} + size, INT32_MIN, INT32_MAX));
}

}  // namespace kelto
