#pragma once

#include <string>

namespace kelto {

// Windows product types as OSVERSIONINFOEX reports them.
enum class TProductType { Unknown = 0, Workstation = 1, DomainController = 2, Server = 3 };

std::string WindowsVersionName(unsigned major, unsigned minor, unsigned build, TProductType type);
// Empty when the system reports no product type.
std::string ProductTypeName(TProductType type);

}  // namespace kelto
