#pragma once

#include "devices/DeviceDetailsDateFormat.h"

namespace kelto::win32 {

// The user's short date format, separator and month and day names, as the agent takes them at start-up.
TShortDateSettings ReadUserShortDateSettings();

}  // namespace kelto::win32
