#pragma once

#include <stdexcept>

namespace kelto {

// The XML reader's own errors: a malformed document, or a required element that is missing.
class EXmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kelto
