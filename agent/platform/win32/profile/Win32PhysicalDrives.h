#pragma once

#include "ports/PhysicalDrives.h"

namespace kelto::win32 {

// Physical drives opened through "\\.\PhysicalDrive<n>".
class TWin32PhysicalDrives : public IPhysicalDrives {
 public:
  std::unique_ptr<IDriveDevice> Open(std::uint8_t DriveNumber) override;
};

}  // namespace kelto::win32
