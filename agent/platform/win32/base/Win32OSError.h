#pragma once

#include <cstdint>
#include <string>

namespace kelto::win32 {

// "System Error.  Code: <n>." and the system's text for it, on two lines.
std::string SystemErrorMessage(std::uint32_t code);
// Raises EOSError for the code (the calling thread's last error when omitted).
[[noreturn]] void RaiseLastOSError(std::uint32_t code);
[[noreturn]] void RaiseLastOSError();

}  // namespace kelto::win32
