/*
 * Refills each peer's token bucket from the time since its last update, capped at perHour, under
 * one mutex; allow then spends one whole post, and forgetIdle drops buckets that are full again.
 */
#include "http/PeerRateLimit.h"

#include <algorithm>

namespace kelto::service {

double PeerRateLimit::refilled(const Budget& budget, Clock::time_point now) const {
  // Example: perHour 60, left 2, half an hour later gives 2 + 0.5 * 60 = 32.
  const double hours = std::chrono::duration<double, std::ratio<3600>>(now - budget.updated).count();
  return std::min<double>(perHour_, budget.left + hours * perHour_);
}

bool PeerRateLimit::allow(const std::string& peer, Clock::time_point now) {
  if (perHour_ == 0) return true;
  std::lock_guard lock(mutex_);
  Budget& budget = budgets_.try_emplace(peer, Budget{static_cast<double>(perHour_), now}).first->second;
  budget.left = refilled(budget, now);
  budget.updated = now;
  if (budget.left < 1) return false;
  budget.left -= 1;
  return true;
}

void PeerRateLimit::forgetIdle(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A full bucket answers like a fresh one, so dropping it changes no later answer.
  std::erase_if(budgets_, [&](const auto& entry) { return refilled(entry.second, now) >= perHour_; });
}

}  // namespace kelto::service
