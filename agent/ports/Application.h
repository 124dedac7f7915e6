#pragma once

#include <exception>
#include <functional>
#include <string>

namespace kelto {

inline constexpr const char* kApplicationTitle = "Kelto Agent";

// The application object: title, whether the main window shows when the message loop starts, and the
// one handler of unhandled exceptions.
class TApplication {
 public:
  std::string Title;
  bool ShowMainForm = true;
  // Set by the program entry; the crash report dialog takes this place.
  std::function<void(std::exception_ptr)> OnException;

  // Never throws: an error inside the handler itself is dropped, the agent keeps running.
  void HandleException(std::exception_ptr error) noexcept;
  // The message of an exception, as the user sees it.
  static std::string ExceptionMessage(std::exception_ptr error);
};

}  // namespace kelto
