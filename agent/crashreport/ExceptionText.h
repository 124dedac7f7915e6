#pragma once

#include <exception>
#include <optional>
#include <string>

namespace kelto {

// What the user is told about an exception: its class, and its message when it is an exception object.
struct TExceptionText {
  std::string ClassName;
  std::optional<std::string> Message;
  // The message, or the class name for a raised object that is not an exception.
  const std::string& Shown() const { return Message ? *Message : ClassName; }
};
TExceptionText DescribeException(std::exception_ptr error);

}  // namespace kelto
