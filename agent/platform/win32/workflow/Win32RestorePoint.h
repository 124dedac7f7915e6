#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/win32/Win32Handle.h"
#include "ports/RestorePoint.h"

namespace kelto::win32 {

// SRSetRestorePointW from srclient.dll, loaded from the system folder when a point is begun: System Restore is absent
// from some editions and from Wine.
class TWin32RestorePoint final : public IRestorePoint {
 public:
  TRestorePointResult Begin(const std::string& Description) override;
  bool End(bool Keep, std::string& Reason) override;

 private:
  TUniqueModule library_;
  std::int64_t sequence_ = 0;
};

}  // namespace kelto::win32
