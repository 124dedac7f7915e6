#pragma once

#include <stdexcept>

namespace kelto {

// A text that is not a value of the requested kind (date, number).
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kelto
