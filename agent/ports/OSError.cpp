#include "ports/OSError.h"

namespace kelto {

std::string OSErrorMessage(std::uint32_t code, std::string_view systemText) {
  std::string message = "System Error.  Code: " + std::to_string(code) + ".";
  if (!systemText.empty()) message.append("\r\n").append(systemText);
  return message;
}

}  // namespace kelto
