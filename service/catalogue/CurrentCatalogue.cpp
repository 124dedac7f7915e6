#include "catalogue/CurrentCatalogue.h"

namespace kelto::service {

CurrentCatalogue::CurrentCatalogue(std::shared_ptr<const Catalogue> catalogue) : catalogue_(std::move(catalogue)) {}

std::shared_ptr<const Catalogue> CurrentCatalogue::get() const {
  std::lock_guard lock(mutex_);
  return catalogue_;
}

void CurrentCatalogue::replace(std::shared_ptr<const Catalogue> catalogue) {
  std::lock_guard lock(mutex_);
  catalogue_.swap(catalogue);
  // The old one goes when its last call ends, outside the lock.
}

}  // namespace kelto::service
