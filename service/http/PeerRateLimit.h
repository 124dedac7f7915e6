#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kelto::service {

// A budget of posts per peer and hour that refills evenly (a token bucket): a peer may send a burst
// of the whole hour's budget, then one more each time a share of the hour has passed. Thread-safe.
class PeerRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PeerRateLimit(unsigned perHour) : perHour_(perHour) {}

  // Takes one post from peer's budget; false when it is used up. Always true when perHour is 0.
  bool allow(const std::string& peer, Clock::time_point now = Clock::now());
  // Forgets peers whose budget is full again, so the table holds only recent senders.
  void forgetIdle(Clock::time_point now = Clock::now());

 private:
  struct Budget {
    double left;
    Clock::time_point updated;
  };
  double refilled(const Budget& budget, Clock::time_point now) const;

  unsigned perHour_;
  std::mutex mutex_;
  std::unordered_map<std::string, Budget> budgets_;
};

}  // namespace kelto::service
