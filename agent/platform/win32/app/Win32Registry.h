#pragma once

#include "ports/Registry.h"

namespace kelto::win32 {

// The registry through advapi32, always in the 32-bit view (KEY_WOW64_32KEY), the same in the 64-bit build.
class TWin32Registry : public IRegistry {
 public:
  std::unique_ptr<IRegistryKey> OpenKey(TRegistryRoot root, const std::string& path, bool canCreate,
                                        TRegistryAccess access = TRegistryAccess::Full) override;
};

}  // namespace kelto::win32
