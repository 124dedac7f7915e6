/*
 * Reads the wall clock in whole Unix seconds and turns stored inventories back into text.
 */
#include "storage/Storage.h"

#include "formats/Inflate.h"

#include <chrono>
#include <limits>

namespace kelto::service {

std::int64_t secondsSinceEpoch() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string storedInventoryText(const std::string& encoding, const std::string& report) {
  // Any non-empty encoding is inflated as zlib with no size limit, and a failure gives an empty
  // string.
  if (encoding.empty()) return report;
  return inflateZlib(report, std::numeric_limits<std::size_t>::max()).value_or(std::string());
}

}  // namespace kelto::service
