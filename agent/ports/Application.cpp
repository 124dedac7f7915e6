#include "ports/Application.h"

#include <stdexcept>

namespace kelto {

void TApplication::HandleException(std::exception_ptr error) noexcept {
  if (!OnException) return;
  try {
    OnException(error);
  } catch (...) {
  }
}

std::string TApplication::ExceptionMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace kelto
