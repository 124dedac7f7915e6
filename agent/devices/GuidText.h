#pragma once

#include <string>
#include <string_view>

#include "ports/DeviceInstaller.h"

namespace kelto {

// The registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either letter case) as a GUID; raises EConvertError
// otherwise.
TGuid StringToGuid(std::string_view Text);
// The registry form with upper-case digits.
std::string GuidToString(const TGuid& Guid);

}  // namespace kelto
