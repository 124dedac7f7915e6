#include "Storage.h"

#include "Inflate.h"

#include <limits>

namespace kelto::service {

std::string storedInventoryText(const std::string& encoding, const std::string& report) {
  if (encoding.empty()) return report;
  return inflateZlib(report, std::numeric_limits<std::size_t>::max()).value_or(std::string());
}

}  // namespace kelto::service
