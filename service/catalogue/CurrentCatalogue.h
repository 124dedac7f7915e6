#pragma once

// The catalogue calls start on, swapped whole on a reload.

#include "catalogue/Catalogue.h"

#include <memory>
#include <mutex>

namespace kelto::service {

// Thread-safe. Calls that start after a replace use the new catalogue; calls in progress finish on the one they
// started with, which goes when the last of them lets go of it.
class CurrentCatalogue {
 public:
  explicit CurrentCatalogue(std::shared_ptr<const Catalogue> catalogue);

  std::shared_ptr<const Catalogue> get() const;
  void replace(std::shared_ptr<const Catalogue> catalogue);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Catalogue> catalogue_;
};

}  // namespace kelto::service
