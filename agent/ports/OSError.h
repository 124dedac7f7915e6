#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelto {

// A failed system call, raised with the system's last error and its text.
class EOSError : public std::runtime_error {
 public:
  EOSError(std::uint32_t code, const std::string& message) : std::runtime_error(message), ErrorCode(code) {}
  std::uint32_t ErrorCode;
};

}  // namespace kelto
