/*
 * Counts each note under the mutex; once interval has passed since the last line, it logs the
 * count and resets it, calling the log outside the lock.
 */
#include "http/TroubleLog.h"

namespace kelto::service {

void TroubleLog::note(const std::string& what) {
  std::size_t events = 0;
  {
    std::lock_guard lock(mutex_);
    ++events_;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastLogged_ < interval_) return;
    events = events_;
    events_ = 0;
    lastLogged_ = now;
  }
  log_.trouble(what, events);
}

}  // namespace kelto::service
