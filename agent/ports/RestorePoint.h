#pragma once

#include <cstdint>
#include <string>

namespace kelto {

struct TRestorePointResult {
  bool Created = false;
  std::string Reason;  // why none was made: System Restore off, absent, or refusing; empty when Created
};

// System Restore's restore point around a driver installation.
class IRestorePoint {
 public:
  virtual ~IRestorePoint() = default;
  // Begins a device-driver-install restore point with the description.
  virtual TRestorePointResult Begin(const std::string& Description) = 0;
  // Ends the point Begin created: kept when Keep, else cancelled. Returns false, with the reason, when System Restore
  // refused.
  virtual bool End(bool Keep, std::string& Reason) = 0;
};

}  // namespace kelto
