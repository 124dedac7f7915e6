#pragma once

#include <string>

namespace kelto::win32 {

// Opens an address or a file through the desktop's own shell process, so that what starts runs with the user's
// normal rights, not with those of the elevated agent. False when there is no desktop shell to ask (no Explorer,
// or a shell without the automation interface); then the caller opens it itself.
bool OpenThroughDesktopShell(const std::wstring& target);

}  // namespace kelto::win32
