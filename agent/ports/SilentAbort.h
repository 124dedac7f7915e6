#pragma once

#include <exception>

namespace kelto {

// Ends an operation without telling the user: the crash reporter lets it pass silently.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

}  // namespace kelto
