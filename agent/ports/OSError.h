#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelto {

// A failed system call, raised with the system's last error and its text.
class EOSError : public std::runtime_error {
 public:
  EOSError(std::uint32_t code, const std::string& message) : std::runtime_error(message), ErrorCode(code) {}
  std::uint32_t ErrorCode;
};

// "System Error.  Code: <n>." and, on a second line, the system's own text for the code when it has one.
std::string OSErrorMessage(std::uint32_t code, std::string_view systemText);

}  // namespace kelto
