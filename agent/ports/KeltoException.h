#pragma once

#include <stdexcept>
#include <string>

#include "text/ConvertError.h"

namespace kelto {

// The agent's own error: message only. Not caught by the workflow; it ends in the crash report.
class EKeltoException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kErrorParsingResponse = "Error parsing response from server";
inline constexpr const char* kInvalidResponse = "Invalid response from server";

}  // namespace kelto
